#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The TLS tests' CAs and broker certificates, made afresh in DIR:
#   ca.pem           the CA the tests trust
#   other-ca.pem     a CA they do not
#   good.pem         for 127.0.0.1, valid now, signed by ca.pem
#   elsewhere.pem    for broker.invalid only
#   expired.pem      valid in 2020 only
#   future.pem       valid from 2090
# each broker certificate with its key in NAME.key.
# Usage: make_certificates.sh DIR
set -euo pipefail
dir=$1
cd "$dir"
cat >openssl.cnf <<'CONF'
[req]
distinguished_name = name
prompt = no
[name]
[ca_cert]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ca]
default_ca = test_ca
[test_ca]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
copy_extensions = copy
unique_subject = no
x509_extensions = broker_cert
[any]
commonName = supplied
[broker_cert]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
authorityKeyIdentifier = keyid
CONF
export OPENSSL_CONF=$dir/openssl.cnf
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1.key" 2>/dev/null; }
for ca in ca other-ca; do
  key "$ca"
  openssl req -x509 -key "$ca.key" -out "$ca.pem" -days 30 -subj "/CN=dq76180b test $ca" -extensions ca_cert
done
# broker NAME SUBJECT_ALT_NAME START END
broker() {
  key "$1"
  openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$1" -addext "subjectAltName=$2"
  : >index.txt
  openssl rand -hex 8 >serial
  openssl ca -batch -notext -in "$1.csr" -out "$1.pem" -cert ca.pem -keyfile ca.key \
    -startdate "$3" -enddate "$4" 2>/dev/null
}
now=$(date -u +%Y%m%d%H%M%SZ -d '-1 hour') later=$(date -u +%Y%m%d%H%M%SZ -d '+30 days')
broker good "IP:127.0.0.1" "$now" "$later"
broker elsewhere "DNS:broker.invalid" "$now" "$later"
broker expired "IP:127.0.0.1" 20200101000000Z 20210101000000Z
broker future "IP:127.0.0.1" 20900101000000Z 20910101000000Z
