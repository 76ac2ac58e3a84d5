#!/bin/sh
# A parser that writes three files, each below the bound and all three together above it.
for name in one two three; do
  head -c 30000 /dev/zero > "$name" || exit 2
done
: > "$2"
