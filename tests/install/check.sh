#!/bin/sh
# Installs the build into a fresh prefix and uses it as a user would: an
# outside program built with find_package(polyfit), both faces of the
# installed program, and the Python package. Arguments: the build folder,
# the source folder, the Python the package was built for ("" for none).
set -eu
build=$1 source=$2 python=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > /dev/null
cmake -S "$source/tests/install/outside" -B "$work/outside" -DCMAKE_PREFIX_PATH="$work/prefix" > /dev/null
cmake --build "$work/outside" > /dev/null
got=$("$work/outside/outside")
[ "$got" = "0.6 0.8" ] || { echo "the outside program printed: $got"; exit 1; }
# The installed program, copied anywhere with its module, keeps both faces.
mkdir "$work/elsewhere"
cp "$work/prefix/bin/polyfit" "$work/prefix/bin/polyfit-cli.so" "$work/elsewhere/"
printf '1 1\n2 3\n3 2\n4 5\n5 4\n' > "$work/five.txt"
got=$("$work/elsewhere/polyfit" "$work/five.txt" -k 1 --format csv | head -2 | tail -1)
[ "$got" = "0,0.6,1.1489125293076057" ] || { echo "the installed command line printed: $got"; exit 1; }
printf '%s\n1\n' "$work/five.txt" | "$work/elsewhere/polyfit" | grep -q "a\[1\] = 0.800000" ||
  { echo "the installed dialogue did not fit"; exit 1; }
if [ -n "$python" ]; then
  got=$(PYTHONPATH="$work/prefix/lib/python3/site-packages" "$python" -c \
    "import polyfit; print(polyfit.fit([1, 2, 3, 4, 5], [1, 3, 2, 5, 4], 1).coef_exact)")
  [ "$got" = "(Fraction(3, 5), Fraction(4, 5))" ] || { echo "the installed package printed: $got"; exit 1; }
fi
echo "installed and used"
