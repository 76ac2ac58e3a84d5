#!/bin/sh
# A parser that never ends: it waits on a child of its own.
sleep 30
