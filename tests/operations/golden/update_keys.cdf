# The update keys of work area A in a new stream with version text R:1 and temporary key
# tmp7, then those of B appended with flag 1 and no temporary key.
1	0	updateKeys	-	text
11	0	Version	R:1	text
16	0	-	-	text
17	2	-	-	text
2	2	updateKeysCDF	-	text
3	0	QZCWorkArea	-	text
4	0	temp_key	tmp7	text
5	0	key	${A}	text
3	1	QZCWorkArea	-	text
5	0	key	${B}	text
