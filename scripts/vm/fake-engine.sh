#!/bin/bash
# One answer of a Docker Engine stand-in for the package guest (socat runs
# it per connection): the Engine's API as far as the agent uses it, with one
# running WAN-line container, "/wanlinker1", whose main process is
# $QOS_WANLINKER_PID. Nothing else is known.
set -u
read -r method path _ || exit 0
while IFS= read -r header && [[ $header != $'\r' && -n $header ]]; do :; done
id=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
status="200 OK"
case "$path" in
  /_ping) body=OK ;;
  /v*/containers/json*) body="[{\"Id\":\"$id\",\"Names\":[\"/wanlinker1\"],\"HostConfig\":{\"NetworkMode\":\"none\"}}]" ;;
  /v*/containers/$id/json)
    body="{\"Id\":\"$id\",\"Name\":\"/wanlinker1\",\"Path\":\"sleep\",\"State\":{\"Status\":\"running\",\"Running\":true,\"Pid\":$QOS_WANLINKER_PID},\"Config\":{\"Env\":[]},\"HostConfig\":{\"NetworkMode\":\"none\"}}"
    ;;
  *)
    status="404 Not Found"
    body='{"message":"page not found"}'
    ;;
esac
echo "fake-engine: $method $path -> ${status%% *}" >>/run/fake-engine.log
printf 'HTTP/1.1 %s\r\nApi-Version: 1.41\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
  "$status" "${#body}" "$body"
