// The build library's exported texts.
#include "qzbconst.h"

// The characters are const but the pointers are not, so these names have external linkage and an
// assignment anywhere changes the text for every user. sizeof gives the pointer's size, not the
// text's length.
const char* DEFAULT_INPUT_DIR = ".\\quillfen\\input";
const char* SLASH = "\\";
// The trailing blank here and in CLEAN_DIR_CMD lets a path be appended directly.
const char* CREATE_DIR = "md ";
const char* CLEAN_DIR_CMD = "erase ";
const char* ASTERISK = "*.*";
const char* NULLSTRING = "";
// This prefix and the next four open a quote and a parenthesis without closing them; RPAREN and
// then QUOTE complete the form, as in 'PARMS(x)'.
const char* PARMS = "'PARMS(";
const char* LOC = "'LOCATION(";
const char* INPUTSTR = "'INPUT(";
const char* OUTPUTSTR = "'OUTPUT(";
const char* BOMFILE = "'BOMFILE(";
const char* BUILDERPARMSINDICATOR = "$(BUILDERPARMS)";
const char* COMMA = ",";
const char* SPACE = " ";
const char* RPAREN = ")";
const char* QUOTE = "'";
const char* DIRECTORY_VAR = "KVOL_BUILD_DR";
const char* BUILDOBJECTROOT = "QZBBuildObjects";
const char* DEPENDSONRELATIONSHIPROOT = "QZBDependsOnRelationships";
const char* ISPARSEDBYRELATIONSHIPROOT = "QZBIsParsedByRelationships";
const char* TRANSFORMEDBYRELATIONSHIPROOT = "QZBTransformedByRelationships";
const char* USESTRANSLATEDEFINITIONRELATIONSHIPROOT = "QZBUsesTranslateDefinitionRelationships";
const char* ASSOCIATEDTORELATIONSHIPROOT = "QZBAssociatedToRelationships";
const char* GENERATESRELATIONSHIPROOT = "QZBGeneratesRelationships";
const char* BUILDEVENTROOT = "QZBuildEvents";
const char* BUILDEVENTIDROOT = "QZBuildEventIDs";
const char* QZB_DEFAULTDMASK = "0750";
const char* QZB_DEFAULTFMASK = "0440";
const char* INPUT_STRING = "input";
const char* OUTPUT_STRING = "output";
const char* DEPENDENT_STRING = "dependent";
const char* ASSOCIATE_STRING = "associate";
const char* BINARY_STRING = "binary";
const char* TEXT_STRING = "text";
const char* DOUBLE_QUOTE = "\"";
