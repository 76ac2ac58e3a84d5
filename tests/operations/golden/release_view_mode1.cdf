# The same view in mode 1, appended to a stream that was given: no head of a new stream, keys
# and attributes of the first pass flagged 1, the relationship pass as in mode 0.
2	2	-	-	text
3	1	QZCRelease	-	text
5	0	key	${R}	text
5	0	viewType	Release	text
6	1	name	R	text
3	1	QZCWorkArea	-	text
5	0	key	${B}	text
5	0	viewType	WorkArea	text
6	1	name	B	text
6	1	versionSequence	0	text
3	1	QZCWorkArea	-	text
5	0	key	${A}	text
5	0	viewType	WorkArea	text
6	1	name	A	text
6	1	versionSequence	0	text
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
