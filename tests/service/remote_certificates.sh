#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The remote tests' certificates, made afresh in DIR: those of
# tests/mqtt/make_certificates.sh (ca.pem, other-ca.pem, good, elsewhere,
# expired, future: server certificates for 127.0.0.1), and
#   netns.pem        a server certificate for 10.231.0.1 (the namespaces' link)
#   robot.pem        a client certificate (CN robot) signed by ca.pem
#   stranger.pem     a client certificate (CN stranger) signed by other-ca.pem
# each with its key in NAME.key (mode 600).
# Usage: remote_certificates.sh DIR
set -euo pipefail
dir=$1
bash "$(dirname "$0")/../mqtt/make_certificates.sh" "$dir"
cd "$dir"
cat >>openssl.cnf <<'CONF'
[client_cert]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = clientAuth
authorityKeyIdentifier = keyid
CONF
export OPENSSL_CONF=$dir/openssl.cnf
now=$(date -u +%Y%m%d%H%M%SZ -d '-1 hour') later=$(date -u +%Y%m%d%H%M%SZ -d '+30 days')
# sign NAME CN CA EXTENSIONS [SUBJECT_ALT_NAME]
sign() {
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1.key" 2>/dev/null
  openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$2" ${5:+-addext "subjectAltName=$5"}
  : >index.txt
  openssl rand -hex 8 >serial
  openssl ca -batch -notext -in "$1.csr" -out "$1.pem" -cert "$3.pem" -keyfile "$3.key" -extensions "$4" \
    -startdate "$now" -enddate "$later" 2>/dev/null
}
sign netns netns ca broker_cert "IP:10.231.0.1"
sign robot robot ca client_cert
sign stranger stranger other-ca client_cert
chmod 600 ./*.key
