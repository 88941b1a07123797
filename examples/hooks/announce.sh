#!/bin/sh
# Called through the batch file that brindle writes on a processing run:
#   announce.sh ISSUE-BASE DIFF-BASE|no-diff D1 D2 D3 P1 P2 P3
# where D1-D3 are the digits of the new day number and P1-P3 those of the
# previous one. A real setup would hatch the files into a file echo here.
issue="$1.$3$4$5"
if [ "$2" = no-diff ]; then diff="(no nodediff)"; else diff="$2.$3$4$5"; fi
echo "announce: new issue $issue, nodediff $diff (previous issue day $6$7$8)"
