#!/bin/sh
# The demonstration setup program. It installs nothing: it says which
# arguments the installer started it with, on its standard output and, when
# DEMO_SETUP_RECORD names a file, as one line appended to that file.
echo "Demonstration setup program started with arguments: $*"
if [ -n "${DEMO_SETUP_RECORD:-}" ]; then
    printf '%s\n' "$*" >>"$DEMO_SETUP_RECORD"
fi
exit 0
