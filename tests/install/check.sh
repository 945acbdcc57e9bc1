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
# The installed program, copied anywhere with its module and the library,
# keeps both faces; without the library the dialogue still works, and the
# command line says where it looked for it.
mkdir "$work/elsewhere" "$work/bare"
cp "$work/prefix/bin/polyfit" "$work/prefix/bin/polyfit-cli.so" "$work/prefix"/lib*/libpolyfit.so "$work/elsewhere/"
cp "$work/prefix/bin/polyfit" "$work/prefix/bin/polyfit-cli.so" "$work/bare/"
printf '1 1\n2 3\n3 2\n4 5\n5 4\n' > "$work/five.txt"
status=0
why=$("$work/bare/polyfit" "$work/five.txt" -k 1 2>&1) || status=$?
case "$why" in
  *"libpolyfit.so"*"looked for beside the module in $work/bare, and in $work/bare/../"*) ;;
  *) echo "a program without its library said: $why"; exit 1 ;;
esac
[ "$status" = 2 ] || { echo "a program without its library ended with $status"; exit 1; }
printf '%s\n1\n' "$work/five.txt" | "$work/bare/polyfit" | grep -q "a\[1\] = 0.800000" ||
  { echo "the dialogue without the library did not fit"; exit 1; }
got=$("$work/elsewhere/polyfit" "$work/five.txt" -k 1 --format csv | head -2 | tail -1 | cut -d, -f1-3)
[ "$got" = "0,0.6,1.1489125293076057" ] || { echo "the installed command line printed: $got"; exit 1; }
printf '%s\n1\n' "$work/five.txt" | "$work/elsewhere/polyfit" | grep -q "a\[1\] = 0.800000" ||
  { echo "the installed dialogue did not fit"; exit 1; }
if [ -n "$python" ]; then
  got=$(PYTHONPATH="$work/prefix/lib/python3/site-packages" "$python" -c \
    "import polyfit; print(polyfit.fit([1, 2, 3, 4, 5], [1, 3, 2, 5, 4], 1).coef_exact)")
  [ "$got" = "(Fraction(3, 5), Fraction(4, 5))" ] || { echo "the installed package printed: $got"; exit 1; }
fi
echo "installed and used"
