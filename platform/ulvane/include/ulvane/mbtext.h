// Text helpers that step over whole multibyte characters. When singleByteCP is non-zero every
// byte is a character; otherwise a character is as long as mclen() says, by the process's
// LC_CTYPE locale. singleByteCP is set at load from that locale (the "C" locale is
// single-byte); a host that changes its locale sets it again.
#ifndef ULVANE_MBTEXT_H_
#define ULVANE_MBTEXT_H_

extern int singleByteCP;

// Byte length of the character at p: 0 at the end of the text, 1 for a byte that does not
// start a valid character.
int mclen(const char* p);

// The first occurrence of the character, or null.
char* mcstrchr(const char* text, int character);
// The first occurrence of pattern, compared without regard to case, or null.
char* mcstristr(const char* text, const char* pattern);

// mcStripSpaces modes: which ends lose their white space (line ends included).
constexpr int kStripLeading = 1;
constexpr int kStripTrailing = 2;
// Strips in place; returns text.
char* mcStripSpaces(char* text, int mode);
// Upper-cases the single-byte characters in place; returns text.
char* allUpper(char* text);

// Where the last component of the path begins (after the last '/' or '\'), or null when the
// path is null or has no separator.
char* basePathPtr(const char* path);

#endif  // ULVANE_MBTEXT_H_
