#!/bin/sh
# Starts Debian's nginx in the foreground for a benchmark: the program NGINX (the one unpacked by
# scripts/install-deps.sh test, .servers/nginx/usr/sbin/nginx) serves ROOT on 127.0.0.1:PORT and
# writes its configuration, log, pid file and temporary files under PREFIX (a temporary
# directory); it needs nothing of an installed nginx. Runs until it is killed.
#   nginx_serve.sh NGINX ROOT PORT PREFIX
set -eu
nginx=$1
root=$2
port=$3
prefix=$4
here=$(dirname "$0")
sed -e "s|@ROOT@|$root|g" -e "s|@PORT@|$port|g" -e "s|@PREFIX@|$prefix|g" \
    "$here/nginx.conf.in" > "$prefix/nginx.conf"
exec "$nginx" -e stderr -p "$prefix" -c "$prefix/nginx.conf"
