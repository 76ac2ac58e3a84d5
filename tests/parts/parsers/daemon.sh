#!/bin/sh
# A parser that leaves a process behind in a session of its own and ends at once; where that
# process is, it writes to the file named by its first word.
setsid sh -c 'echo $$ > "$0.new" && mv "$0.new" "$0" && exec sleep 30' "$1" &
while [ ! -s "$1" ]; do sleep 0.01; done
: > "$3"
