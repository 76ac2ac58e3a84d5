// Dependency parsing: the outside parser program that a part's QZCParser names finds what the
// part's contents include, and the part keeps those names as depends-on links.
//
// The parser is started without a shell, from the words of its command line, in a private
// folder of its own (mode 0700) with a minimal environment (PATH, LANG, TMPDIR); its standard
// output and error go to a file made with O_EXCL and mode 0600. A program named by a relative
// word, or found along a relative entry of PATH, is taken from the server's working folder,
// never from the run's. The parser may run for KY_PARSER_TIMEOUT milliseconds (default 300000)
// and write KY_PARSER_OUTPUT_LIMIT bytes (default 64 MiB) in all: in the files of its folder,
// in its output and in what the files named by absolute words of its command line (the source
// and the dependency file) gained. No one file can pass the bound; the sum is looked at every
// few milliseconds while it runs and once more at its end, and a run that reached it is
// "too large" however it ended.
//
// Every process the parser starts ends with the run, also one that left its process group or
// session. The server process is not made a subreaper, and adopts nothing: it forks a keeper
// (a child that never calls exec) that makes itself the subreaper (PR_SET_CHILD_SUBREAPER),
// forks the parser and waits. When the parser ends, or the server asks it to stop at a bound,
// or the server itself is gone, the keeper kills the parser's group and then every process it
// has adopted, round after round until it has no child, reaps them and reports the parser's
// wait status; the server reaps the keeper. So a run adds one child to the server, gone when
// runCommandLine returns, and the server's other children and its own waits are left alone.
// Only where /proc lists no children of a process does a descendant outside the parser's
// process group survive.
#ifndef KY_KYPARSE_H_
#define KY_KYPARSE_H_

#include <string>
#include <vector>

class KYPart;
class QZCParser;
class os_collection;
class os_set;

namespace ky_parse {

// Results of a parser run besides its exit status (0 to 255).
constexpr long kNotStarted = -1;       // the command could not be started (message 116)
constexpr long kKilledBySignal = 256;  // the parser ended through a signal (message 2062)
constexpr long kTimedOut = 257;        // stopped at the time bound (message 2059)
constexpr long kOutputTooLarge = 258;  // stopped at the size bound (message 2060)

// The longest dependency name the parser may write on one line of its dependency file.
constexpr size_t kMaxDependencyName = 4096;

// One command line as formatParserCommand writes it: the words of the parser's command, each
// file name one more word, then ">" and the file that takes the output. Blanks and tabs part
// words; single quotes keep everything up to the next one, double quotes everything but a
// backslash before \ " $ or `, and a backslash outside quotes keeps the next character.
struct CommandLine {
  std::vector<std::string> words;
  std::string output;
};

// The word as it must stand in a command line to be read back as it is: unchanged when it is
// made only of letters, digits and "%+,-./:=@_", else in single quotes.
std::string quoteWord(const char* word);

// False when text is null, has an unclosed quote, or has no word before the redirection.
bool splitCommandLine(const char* text, CommandLine* line);

// The bounds of a parser run as the settings give them; 0 for a setting that is not a positive
// whole number.
long parserTimeLimitMs();
long parserOutputLimit();
// The name of the first bound setting that is not a positive whole number; null when both are
// good or unset. A run is not started with such a setting.
const char* badParserSetting();

// Runs the line and answers its exit status, or one of the results above; *error is the errno
// for kNotStarted (EINVAL when badParserSetting names a setting) and the signal for
// kKilledBySignal. The output file must not exist yet.
long runCommandLine(const CommandLine& line, int* error);

// The part's parse (KYPart::parse) in a build scope of the given mode (the scope's
// `unconditional` value, 3 the in-process mode). A call made while another parse runs belongs
// to that outermost run, which parses each part at most once: dependencies that include each
// other end, in every mode.
long parse(KYPart* part, int scopeMode, unsigned short force, const os_set& scopeSet);

// Forgets the outermost parse of the moment, so that the next parse starts a run of its own.
void clearRunRoot();

// KYPart::compareDependencies in a build scope of the given mode.
void compareDependencies(KYPart* part, int scopeMode, const os_set& names, const QZCParser& parser,
                         unsigned short force, const os_set& scopeSet);

}  // namespace ky_parse

// Adds to found every part that part depends on, directly or through others, each once;
// nothing when found is null.
void collectAllDependents(KYPart* part, os_collection* found);

// 1 when part is among the parts that root depends on, directly or through others, else 0.
int isDependent(KYPart* root, KYPart* part);

#endif  // KY_KYPARSE_H_
