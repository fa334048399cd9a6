#!/usr/bin/env bash
# The Python package's tests against the installed package: makes a virtual
# environment that sees Debian's packages, installs the package into it with
# the README's command, and runs pytest from a temporary folder, outside the
# source tree. scripts/python_test.sh VENV_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Absolute, since pytest runs from another folder.
venv=$(realpath -m "$1")
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
(cd "$root" && "$venv/bin/python" -m pip install --no-build-isolation --no-index --quiet .)
workdir=$(mktemp -d)
trap 'rm -rf "$workdir"' EXIT
cd "$workdir"
# The installed package, not the source tree's python/normprox.
"$venv/bin/python" -c "import normprox, sys; sys.exit(normprox.__file__.startswith('$root/python/'))"
"$venv/bin/python" -m pytest -q -p no:cacheprovider "$root/python/tests"
