#!/bin/sh
# Stores the request body byte for byte (records/body.<pid>) and its
# content type (records/type.<pid>).
dir=$(dirname "$SCRIPT_FILENAME")/../records
printf '%s' "$CONTENT_TYPE" > "$dir/type.$$"
head -c "${CONTENT_LENGTH:-0}" > "$dir/body.$$"
msg="recorded ${CONTENT_LENGTH:-0}"
printf 'Content-Type: text/plain\r\nContent-Length: %d\r\n\r\n%s' "${#msg}" "$msg"
