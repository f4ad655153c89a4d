#!/bin/sh
# Runs an arm64 program of the cross build: directly where the machine is
# arm64 (the test guest), through qemu-user elsewhere.
case "$(uname -m)" in
aarch64 | arm64) exec "$@" ;;
esac
exec qemu-aarch64-static "$@"
