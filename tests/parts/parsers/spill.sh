#!/bin/sh
# A parser that floods a file of its own folder instead of its standard output.
yes "flood of a scratch file" > spill
