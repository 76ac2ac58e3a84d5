#!/bin/sh
# A parser that writes bytes, not names, into the dependency file.
printf 'old.h\n\001\002\377\376garbage\n' > "$2"
