#!/bin/sh
# Answers without a length, in parts with pauses between them, so that an
# HTTP/1.1 answer goes out chunked.
printf 'Content-Type: text/plain\r\n\r\n'
for i in 1 2 3 4 5; do
    printf 'part %d of the streamed answer\n' "$i"
    sleep 0.05
done
printf '%070000d\n' 0
