#!/usr/bin/env bash
# Hot key -> overlay: Dornak against `flameshot gui` and the harness's stand-in (a bare window that
# shows a copy of the screen: the floor of the machine), in one run of the peer harness
# (bench/peer_bench.py), with the memory of each while the overlay is open and where each of
# Dornak's runs spends its time (the stage instants of its DORNAK_TRACE=ON build).
#
#   bench/run overlay [peer harness options]     e.g. -n 7 --sizes 1080,5k --idle 5 --after 5
exec /usr/bin/python3 "$(dirname "$0")/peer_bench.py" --cases flameshot,dornak-overlay,standin "$@"
