#!/bin/sh
# Answers with what the request looked like to the server.
body="method=$REQUEST_METHOD
query=$QUERY_STRING
user=$REMOTE_USER
auth=$AUTH_TYPE
"
printf 'Content-Type: text/plain\r\nContent-Length: %d\r\n\r\n%s' "${#body}" "$body"
