#!/bin/sh
# A parser that dies through a signal.
kill -SEGV $$
