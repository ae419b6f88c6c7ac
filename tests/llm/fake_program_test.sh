#!/usr/bin/env bash
# The provider fake as a program: it announces its address, answers a chat by
# the request text per its script, and ends when its standard input closes.
set -euo pipefail
bin="$1"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
printf '%s' '{"default":"SELECT 0","rules":[{"contains":"revenue","answer":"SELECT revenue"}]}' >"$dir/script.json"
coproc FAKE { "$bin" --script "$dir/script.json"; }
read -r line <&"${FAKE[0]}"
url="${line##* }"
[[ "$line" == "LLM provider fake serving http://127.0.0.1:"* ]] || { echo "unexpected first line: $line"; exit 1; }
chat() {
  curl -sS -X POST "$url/v1/chat/completions" -H 'content-type: application/json' \
    -d "{\"model\":\"gpt-4o\",\"messages\":[{\"role\":\"user\",\"content\":\"$1\"}]}"
}
chat "revenue by month" | grep -q '"content":"SELECT revenue"' || { echo "scripted answer missing"; exit 1; }
chat "top customers" | grep -q '"content":"SELECT 0"' || { echo "default answer missing"; exit 1; }
curl -sS "$url/v1/models" -H 'Authorization: Bearer sk-listed' | grep -q '"id":"gpt-4o"' || { echo "listing missing"; exit 1; }
# The program reports what it received: here the listing's bearer after two chats.
echo requests >&"${FAKE[1]}"
read -r seen <&"${FAKE[0]}"
[[ "$seen" == *'"kind":"listing","method":"GET","path":"/v1/models"'* ]] || { echo "listing not recorded: $seen"; exit 1; }
[[ "$seen" == *'"authorization":"Bearer sk-listed"'* ]] || { echo "bearer not recorded: $seen"; exit 1; }
[[ "$(grep -o '"kind":"chat"' <<<"$seen" | wc -l)" == 2 ]] || { echo "chats not recorded: $seen"; exit 1; }
# Bodies come back as sent, so a test can see what the model was asked.
[[ "$seen" == *'\"content\":\"revenue by month\"'* ]] || { echo "chat body not recorded: $seen"; exit 1; }
pid=$FAKE_PID
exec {FAKE[1]}>&-
wait "$pid"
echo ok
