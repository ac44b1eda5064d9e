#!/bin/sh
# A PostgreSQL server of the tests' own, from Debian's postgresql package:
# its cluster in DIR, listening only on a Unix socket in DIR (no TCP port),
# trusting local connections, its superuser named postgres. The server
# refuses to run as root: run by root, it runs as the postgres user.
#   pg-test-server.sh start DIR        makes the cluster if DIR has none, starts it
#   pg-test-server.sh stop DIR         stops it (fast: sessions are ended)
#   pg-test-server.sh createdb DIR DB  makes the database DB
# Any failure exits non-zero with the server's own words on stderr. The
# server runs without fsync unless PG_TEST_FSYNC=on (the benchmark's).
set -eu
command=$1
dir=$2

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bin" ] || [ ! -x "$bin/pg_ctl" ]; then
    echo "pg-test-server.sh: no PostgreSQL server in /usr/lib/postgresql/*/bin (scripts/install-deps.sh installs it)" >&2
    exit 1
fi
as=""
if [ "$(id -u)" -eq 0 ]; then
    as="runuser -u postgres --"
    chown postgres: "$dir"
fi
# The server's programs must be able to enter the current folder.
cd "$dir"

case $command in
start)
    if [ ! -f "$dir/data/PG_VERSION" ]; then
        $as "$bin/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --locale=C --no-sync >"$dir/initdb.log" 2>&1 ||
            { cat "$dir/initdb.log" >&2; exit 1; }
    fi
    # fsync off: a test's data need not survive a power cut.
    fsync=off
    [ "${PG_TEST_FSYNC:-off}" = on ] && fsync=on
    $as "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
        -o "-c listen_addresses='' -k '$dir' -c fsync=$fsync" start >/dev/null ||
        { cat "$dir/server.log" >&2; exit 1; }
    ;;
stop)
    $as "$bin/pg_ctl" -D "$dir/data" -w -t 30 -m fast stop >/dev/null
    ;;
createdb)
    $as "$bin/createdb" -h "$dir" -U postgres "$3"
    ;;
*)
    echo "pg-test-server.sh: unknown command $command" >&2
    exit 2
    ;;
esac
