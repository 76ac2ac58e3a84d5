#!/bin/sh
# A dependency parser: the names in the #include "..." lines of the source ($1) go, one a line,
# into the dependency file ($2); a note of what it read goes to the standard output.
sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\(.*\)"[[:space:]]*$/\1/p' "$1" > "$2" || exit 2
echo "scanned $(wc -l < "$2") includes"
