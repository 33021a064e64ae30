#!/bin/sh
# ./play.sh, ./test.sh and `make deps` with fake id, dpkg-query, apt-get, sudo and make on PATH,
# so nothing is installed or built: without root they must not run apt-get (nor sudo) and must
# print the command to run as root; as root they install exactly what is missing, never removing
# a package, and nothing at all when everything is there.
#   install_scripts_test.sh SOURCE_DIR WORK_DIR
source=$1
work=$2
real_make=$(command -v make)
unset MAKEFLAGS MAKELEVEL
rm -rf "$work"
mkdir -p "$work/bin" "$work/make" "$work/log" "$work/games" || exit 1

cat >"$work/bin/id" <<'END'
#!/bin/sh
[ "$1" = -u ] && echo "$FAKE_UID"
END
# Every package is installed but those in $FAKE_MISSING.
cat >"$work/bin/dpkg-query" <<'END'
#!/bin/sh
for last; do :; done
case " $FAKE_MISSING " in
    *" $last "*) echo "dpkg-query: no packages found matching $last" >&2; exit 1 ;;
esac
echo "install ok installed"
END
for tool in apt-get sudo make; do
    folder=bin
    [ $tool = make ] && folder="make"
    cat >"$work/$folder/$tool" <<END
#!/bin/sh
echo "\$*" >>"$work/log/$tool"
[ $tool = make ] && echo "GAME=\$GAME" >>"$work/log/$tool"
[ $tool != sudo ]
END
done
chmod +x "$work/bin/"* "$work/make/make"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
logged() {
    cat "$work/log/$1" 2>/dev/null
}

# run NAME UID MISSING COMMAND...: the command with the fakes, its output in $out, status in $status.
run() {
    name=$1 uid=$2 missing=$3
    shift 3
    rm -f "$work/log/"*
    out=$(cd "$work/games" && FAKE_UID=$uid FAKE_MISSING=$missing PATH="$work/bin:$work/make:$PATH" "$@" 2>&1)
    status=$?
}
# expect_refused NAME: not root, packages missing: the command, nothing run.
expect_refused() {
    [ "$status" -ne 0 ] || fail "$name: exit status 0 without root and with packages missing"
    wanted="apt-get update && apt-get install -y --no-install-recommends --no-remove $want"
    case $out in
        *"$wanted"*) ;;
        *) fail "$name: does not print \"$wanted\":
$out" ;;
    esac
    for tool in apt-get sudo make; do
        [ -z "$(logged $tool)" ] || fail "$name: ran $tool $(logged $tool)"
    done
}

want="cmake xdotool"
for script in play.sh test.sh; do
    run "$script as a user" 1000 "$want" "$source/$script"
    expect_refused
done
run "make deps as a user" 1000 "$want" "$real_make" -s -C "$source" deps
expect_refused
run "a bare system, as a user" 1000 "make build-essential clang python3" "$source/test.sh"
want="make build-essential clang python3"
expect_refused

# Root with everything installed: no apt-get, straight to make.
run "play.sh as root" 0 "" "$source/play.sh" game.nes
[ "$status" -eq 0 ] || fail "$name: exit status $status: $out"
[ -z "$(logged apt-get)$(logged sudo)" ] || fail "$name: ran apt-get or sudo: $(logged apt-get)$(logged sudo)"
[ "$(logged make)" = "-C $source --no-print-directory run
GAME=$work/games/game.nes" ] || fail "$name: make was called as: $(logged make)"

run "test.sh as root" 0 "" "$source/test.sh" JOBS=3
[ "$status" -eq 0 ] || fail "$name: exit status $status: $out"
[ -z "$(logged apt-get)$(logged sudo)" ] || fail "$name: ran apt-get or sudo: $(logged apt-get)$(logged sudo)"
case $(logged make) in
    "-C $source --no-print-directory test JOBS=3"*) ;;
    *) fail "$name: make was called as: $(logged make)" ;;
esac

# Root with two packages missing: one update, then an install of just those, keeping every other.
run "test.sh as root, two missing" 0 "cmake xdotool" "$source/test.sh"
[ "$status" -eq 0 ] || fail "$name: exit status $status: $out"
[ "$(logged apt-get)" = "update -q
install -y --no-install-recommends --no-remove cmake xdotool" ] || fail "$name: apt-get was called as: $(logged apt-get)"
[ -z "$(logged sudo)" ] || fail "$name: ran sudo"

if [ $failures -ne 0 ]; then
    echo "$failures checks failed"
    exit 1
fi
echo "the set-up scripts install only as root, only what is missing"
