#!/usr/bin/env bash
# PostgreSQL servers of the tests' own: Debian's postgresql, whose initdb and
# pg_ctl sit off the PATH and refuse root (as root they run as the postgres
# user). Each server listens on a free port on 127.0.0.1 only, with fsync
# off, its data in a folder of its own under the temporary folder; it is a
# copy of one cluster made once, so that starting another takes a moment.
# Commits are acknowledged only once in the log, as in production, so that a
# server killed in the middle keeps what it acknowledged.
#   scripts/test-postgres.sh start NAME             starts server NAME; prints its port
#   scripts/test-postgres.sh stop NAME [MODE]       stops it (pg_ctl's fast or immediate)
#   scripts/test-postgres.sh restart NAME           starts a stopped NAME again, same port
#   scripts/test-postgres.sh remove NAME            stops it and removes its data
#   scripts/test-postgres.sh database NAME DB       makes database DB on it, owned by kxb
# KXB_TEST_POSTGRES names the folder that keeps each server's port and data
# folder (NAME/port, NAME/data). Roles: kxb (trusted, owns its databases),
# kxb_secret (password "right-password"), kxb_visitor (may connect, may not
# make tables).
source "$(dirname "$0")/lib/fail-loudly.sh"

root=${KXB_TEST_POSTGRES:?KXB_TEST_POSTGRES names the tests servers folder}
command=${1:?start, stop, restart, remove or database}
name=${2:?the name of the server}
here=$root/$name
mkdir -p "$root"

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [[ ! -x $bin/initdb ]]; then
    echo "test-postgres.sh: no PostgreSQL server (Debian's postgresql) on this machine" >&2
    exit 1
fi

as_server() {
    if [[ $(id -u) -eq 0 ]]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Owned by the server's user, in the temporary folder, which every user can
# reach (a build folder under a home of mode 700 is not).
new_folder() {
    local folder
    folder=$(mktemp -d "${TMPDIR:-/tmp}/kxb710-postgres.XXXXXX")
    if [[ $(id -u) -eq 0 ]]; then chown postgres: "$folder"; fi
    chmod 700 "$folder"
    echo "$folder"
}

# The cluster the servers are copied from: made once per folder of servers.
template() {
    local pointer=$root/template
    if [[ -f $pointer && -f $(cat "$pointer")/PG_VERSION ]]; then
        cat "$pointer"
        return
    fi
    local data
    data=$(new_folder)
    as_server "$bin/initdb" -D "$data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 -N >"$root/initdb.log" 2>&1 || {
        echo "test-postgres.sh: initdb failed:" >&2
        tail -n 20 "$root/initdb.log" >&2
        exit 1
    }
    cat >>"$data/postgresql.conf" <<CONF
fsync = off
full_page_writes = off
listen_addresses = '127.0.0.1'
unix_socket_directories = '$data'
max_connections = 60
shared_buffers = 16MB
log_min_messages = warning
CONF
    cat >"$data/pg_hba.conf" <<HBA
local all all trust
host all kxb_secret 127.0.0.1/32 scram-sha-256
host all all 127.0.0.1/32 trust
HBA
    local port
    port=$(free_port)
    as_server "$bin/pg_ctl" -D "$data" -o "-p $port" -l "$data/server.log" -w start >/dev/null
    as_server psql -q -h "$data" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 <<SQL >/dev/null
CREATE ROLE kxb LOGIN CREATEDB;
CREATE ROLE kxb_secret LOGIN PASSWORD 'right-password';
CREATE ROLE kxb_visitor LOGIN;
SQL
    as_server "$bin/pg_ctl" -D "$data" -m fast -w stop >/dev/null
    echo "$data" >"$pointer"
    echo "$data"
}

start() {
    local data port
    data=$(new_folder)
    cp -a "$(template)/." "$data/"
    sed -i "s|^unix_socket_directories = .*|unix_socket_directories = '$data'|" "$data/postgresql.conf"
    port=$(free_port)
    mkdir -p "$here"
    echo "$data" >"$here/data"
    echo "$port" >"$here/port"
    as_server "$bin/pg_ctl" -D "$data" -o "-p $port" -l "$data/server.log" -w start >/dev/null
    echo "$port"
}

data() { cat "$here/data"; }

case $command in
start) start ;;
restart)
    as_server "$bin/pg_ctl" -D "$(data)" -o "-p $(cat "$here/port")" -l "$(data)/server.log" -w start >/dev/null
    ;;
stop)
    as_server "$bin/pg_ctl" -D "$(data)" -m "${3:-fast}" -w stop >/dev/null
    ;;
remove)
    if [[ -f $here/data ]]; then
        as_server "$bin/pg_ctl" -D "$(data)" -m immediate -w stop >/dev/null 2>&1 || true
        rm -rf "$(data)"
    fi
    rm -rf "$here"
    ;;
database)
    db=${3:?the name of the database}
    as_server psql -q -h "$(data)" -p "$(cat "$here/port")" -U postgres -d postgres \
        -v ON_ERROR_STOP=1 -c "CREATE DATABASE \"$db\" OWNER kxb" \
        -c "GRANT ALL ON DATABASE \"$db\" TO kxb_secret" >/dev/null
    as_server psql -q -h "$(data)" -p "$(cat "$here/port")" -U postgres -d "$db" \
        -v ON_ERROR_STOP=1 -c "GRANT CREATE ON SCHEMA public TO kxb_secret" >/dev/null
    ;;
*)
    echo "test-postgres.sh: unknown command $command" >&2
    exit 2
    ;;
esac
