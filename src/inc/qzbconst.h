// The named texts the build library exports; callers of the server product read them by name.
#ifndef KY_QZBCONST_H_
#define KY_QZBCONST_H_

// Gives other code link-time access to shared texts through global pointers; the characters are
// const but the pointers are not, so assigning to one changes what later readers in the process
// see.
extern const char* DEFAULT_INPUT_DIR;
extern const char* SLASH;
extern const char* CREATE_DIR;
extern const char* CLEAN_DIR_CMD;
extern const char* ASTERISK;
// Comparing a text with this pointer by == compares addresses; equal contents need strcmp.
extern const char* NULLSTRING;
extern const char* PARMS;
extern const char* LOC;
extern const char* INPUTSTR;
extern const char* OUTPUTSTR;
extern const char* BOMFILE;
extern const char* BUILDERPARMSINDICATOR;
extern const char* COMMA;
extern const char* SPACE;
extern const char* RPAREN;
extern const char* QUOTE;
extern const char* DIRECTORY_VAR;
extern const char* BUILDOBJECTROOT;
extern const char* DEPENDSONRELATIONSHIPROOT;
extern const char* ISPARSEDBYRELATIONSHIPROOT;
extern const char* TRANSFORMEDBYRELATIONSHIPROOT;
extern const char* USESTRANSLATEDEFINITIONRELATIONSHIPROOT;
extern const char* ASSOCIATEDTORELATIONSHIPROOT;
extern const char* GENERATESRELATIONSHIPROOT;
extern const char* BUILDEVENTROOT;
extern const char* BUILDEVENTIDROOT;
extern const char* QZB_DEFAULTDMASK;
extern const char* QZB_DEFAULTFMASK;
// Separate variables from INPUTSTR and OUTPUTSTR above, so repointing one of those leaves these as
// they are.
extern const char* INPUT_STRING;
extern const char* OUTPUT_STRING;
extern const char* DEPENDENT_STRING;
extern const char* ASSOCIATE_STRING;
extern const char* BINARY_STRING;
extern const char* TEXT_STRING;
extern const char* DOUBLE_QUOTE;

#endif  // KY_QZBCONST_H_
