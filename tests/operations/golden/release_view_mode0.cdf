# The retrieve stream of view Release over release R with work areas A and B (added in that
# order), mode 0. One record a line: type, flag, name, value, length; - is absent, text marks
# a NUL-terminated value. ${...} stand for the identifier texts and the version context.
1	0	retrieve	-	text
11	0	Version	${VERSION}	text
16	0	-	-	text
17	2	-	-	text
2	2	-	-	text
3	2	QZCRelease	-	text
5	0	key	${R}	text
5	0	viewType	Release	text
6	2	name	R	text
3	2	QZCWorkArea	-	text
5	0	key	${B}	text
5	0	viewType	WorkArea	text
6	2	name	B	text
6	2	versionSequence	0	text
3	2	QZCWorkArea	-	text
5	0	key	${A}	text
5	0	viewType	WorkArea	text
6	2	name	A	text
6	2	versionSequence	0	text
3	2	QZCRelease	-	text
5	0	key	${R}	text
6	2	osrelWorkAreas	${A}	text
6	2	osrelWorkAreas	${B}	text
3	2	QZCWorkArea	-	text
5	0	key	${B}	text
6	2	osrelReleaseId	${R}	text
3	2	QZCWorkArea	-	text
5	0	key	${A}	text
6	2	osrelReleaseId	${R}	text
