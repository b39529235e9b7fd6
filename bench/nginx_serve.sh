#!/bin/sh
# Starts Debian's nginx in the foreground for a benchmark: serves ROOT on 127.0.0.1:PORT and
# writes its configuration, log and pid file under PREFIX (a temporary directory). Runs until it
# is killed.
#   nginx_serve.sh ROOT PORT PREFIX
set -eu
root=$1
port=$2
prefix=$3
here=$(dirname "$0")
sed -e "s|@ROOT@|$root|g" -e "s|@PORT@|$port|g" -e "s|@PREFIX@|$prefix|g" \
    "$here/nginx.conf.in" > "$prefix/nginx.conf"
exec /usr/sbin/nginx -e stderr -p "$prefix" -c "$prefix/nginx.conf"
