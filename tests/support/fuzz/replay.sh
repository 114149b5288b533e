#!/bin/sh
# Replays a fuzz target's corpus with a temporary directory of its own and fails when the target
# leaves anything behind in it. Arguments: the replayer and its corpus folder.
scratch=$(mktemp -d) || exit 1
TMPDIR=$scratch "$@"
rc=$?
left=$(ls -A "$scratch")
rm -rf "$scratch"
if [ -n "$left" ]; then
    echo "left behind in the temporary directory: $left"
    exit 1
fi
exit $rc
