# Sourced by the scripts that build libraries from Debian's source packages
# (tools/web/build-deps.sh, tools/fuzz/build-deps.sh). Before sourcing, set
#   src     where the source packages are fetched and unpacked
#   prefix  where the built libraries are installed (prefix/.versions marks
#           which Debian version of each is built there)
# The deb-src entry comes from tools/install-deb-src.sh.

# The Debian version of a source package.
version_of() { apt-cache showsrc "$1" | awk '/^Version:/ {print $2; exit}'; }

# fetch PACKAGE: fetches and unpacks it once per Debian version; prints the
# unpacked folder.
fetch() {
    local pkg=$1 version
    version=$(version_of "$pkg")
    [ -n "$version" ] || { echo "no source package $pkg (tools/install-deb-src.sh adds the deb-src entry)" >&2; exit 1; }
    local upstream=${version#*:}
    upstream=${upstream%-*}
    local folder=$src/$pkg-$upstream
    if [ ! -f "$src/$pkg.version" ] || [ "$(cat "$src/$pkg.version")" != "$version" ] || [ ! -d "$folder" ]; then
        echo "fetching $pkg $version" >&2
        rm -rf "$folder"
        (cd "$src" && apt-get source -qq "$pkg=$version" >/dev/null)
        echo "$version" >"$src/$pkg.version"
    fi
    echo "$folder"
}

# built PACKAGE: true when the fetched version is the one built in prefix.
built() { [ -f "$prefix/.versions/$1" ] && [ "$(cat "$prefix/.versions/$1")" = "$(cat "$src/$1.version")" ]; }
# mark PACKAGE: records the fetched version as built.
mark() { mkdir -p "$prefix/.versions"; cp "$src/$1.version" "$prefix/.versions/$1"; }
