# Sourced by the tests that drive the program's windows on a virtual X server
# as a user does (xdotool) and take pictures of them (ImageMagick). The
# sourcing script sets:
#   app_class  a pattern for the class name of the program's windows
#   pictures   the folder the pictures go to
# and defines fail MESSAGE.

# The program's visible windows whose title matches the pattern $1.
app_windows() {
    local id
    for id in $(xdotool search --onlyvisible --classname "$app_class" 2>/dev/null); do
        [[ $(xdotool getwindowname "$id" 2>/dev/null) =~ $1 ]] && echo "$id"
    done
    return 0
}

# A window of the program whose title matches $1, other than the windows $3
# ("ID|ID..."), waiting up to $2 seconds (default 60).
window_named() {
    local id=""
    for _ in $(seq $((${2:-60} * 10))); do
        id=$(app_windows "$1" | grep -vxE "${3:-none}" | tail -n 1) || true
        [[ -n $id ]] && break
        sleep 0.1
    done
    [[ -n $id ]] || fail "no window \"$1\""
    echo "$id"
}

# Waits up to 60 s until the window $2 (any window with a title matching $1
# when $2 is not given) is gone.
window_gone() {
    for _ in $(seq 600); do
        app_windows "$1" | grep -qx "${2:-[0-9]*}" || return 0
        sleep 0.1
    done
    fail "the window \"$1\" stayed open"
}

# Sends keys to the window $1 as typed on the keyboard: events sent to a
# window directly lose their modifiers, and there is no window manager to
# give the window the focus.
press() {
    xdotool windowfocus "$1" 2>/dev/null
    sleep 0.2
    xdotool key "${@:2}"
}

type_into() {
    xdotool windowfocus "$1" 2>/dev/null
    sleep 0.2
    xdotool type "$2"
}

# Saves the whole screen, since menus are windows of their own, cropped to
# what the windows cover: the screen's empty black border is trimmed off.
picture() {
    sleep 0.5
    import -window root png:- | convert - -trim +repage "$pictures/$1.png"
}
