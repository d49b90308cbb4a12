#!/bin/sh
# The demonstration setup program. It installs nothing: it says which
# arguments the installer started it with, on its standard output.
echo "Demonstration setup program started with arguments: $*"
exit 0
