#!/bin/sh
# A parser that writes to its standard output without end.
yes "flood of parser output"
