#!/bin/sh
# A parser that cannot parse: it says so and ends with 3.
echo "cannot parse $1"
exit 3
