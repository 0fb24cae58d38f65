#!/usr/bin/env bash
# Full screen to a PNG file: Dornak (copy and save after the capture, nothing shown; the time until
# the file in the save folder is written and closed, marked by bench/file_marker.cpp) against scrot
# and maim writing a PNG of the same screen, in one run of the peer harness (bench/peer_bench.py).
#
#   bench/run delivery [peer harness options]     e.g. -n 7 --sizes 1080,5k
exec /usr/bin/python3 "$(dirname "$0")/peer_bench.py" --cases scrot,maim,dornak-file --idle 0 --after 0 "$@"
