// Wildcard matching in time proportional to text length times pattern length at worst: no
// backtracking over earlier stars.
#ifndef ULVANE_ISLIKE_H_
#define ULVANE_ISLIKE_H_

// 1 when the whole text matches the pattern: `many` matches any run of characters, `one` any
// single character, and `escape` makes the character after it literal (a trailing escape is
// itself literal; 0 means no escape character). Null text or pattern gives 0.
int isLike(const char* text, const char* pattern, char many, char one, char escape);

#endif  // ULVANE_ISLIKE_H_
