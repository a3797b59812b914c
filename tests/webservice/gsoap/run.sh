#!/bin/sh
# Builds a gSOAP client from the live WSDL of vtxwebservice and runs it (client.cpp says what it checks).
# usage: run.sh <service address> <work folder>
# Exits non-zero with the reason: a missing tool, a step that failed (with its output) or the
# client's failed checks.
set -u
url=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)

fail() {
  echo "gsoap client: $*"
  exit 1
}
for tool in curl wsdl2h soapcpp2 g++ pkg-config; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (./test.sh installs gsoap, libgsoap-dev and the rest)"
done
pkg-config --exists gsoap++ || fail "the library gsoap++ is missing (./test.sh installs libgsoap-dev)"

# A step's output is shown only when it fails.
step() {
  what=$1
  shift
  "$@" >"$work/step.log" 2>&1 || fail "$what failed: $(cat "$work/step.log")"
}
cd "$work" || fail "no work folder $work"
step "fetching the WSDL" curl -sSf -o vantrex.wsdl "$url?wsdl"
# -N: a proxy for each binding, named after it, beside the schema's prefix vtx.
step "wsdl2h" wsdl2h -Nvtx -o vantrex.h vantrex.wsdl
step "soapcpp2" soapcpp2 -j -C -x -L vantrex.h
# The sources compile side by side; the generated serializers are most of the time.
pids=""
for src in soapC.cpp soapVantrexSoapProxy.cpp soapVantrexSoap12Proxy.cpp "$here/client.cpp"; do
  obj=$(basename "$src" .cpp).o
  g++ -std=c++17 -O0 -I. $(pkg-config --cflags gsoap++) -c "$src" -o "$obj" >"$obj.log" 2>&1 &
  pids="$pids $!"
done
for pid in $pids; do
  wait "$pid" || compile_failed=1
done
[ -z "${compile_failed:-}" ] || fail "compiling the client failed: $(cat ./*.o.log)"
step "linking the client" g++ -o client soapC.o soapVantrexSoapProxy.o soapVantrexSoap12Proxy.o client.o \
  $(pkg-config --libs gsoap++)
./client "$url"
