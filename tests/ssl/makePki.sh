#!/bin/sh
# Makes the test PKI in directory $1: a root and an intermediate CA with
# their revocation lists, server certificates for localhost and 127.0.0.1
# (one revoked, others with unusual distribution points, a 1024-bit RSA
# key, a SHA-1 signature, a client-only usage) and a self-signed one.
# Lists are served from http://127.0.0.1:$2; port $3 never answers.
set -eu
cd "$1"
url="http://127.0.0.1:$2"
silent="http://127.0.0.1:$3"
exec 2>pki.log

cat > ext.cnf <<EOT
[root]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[inter]
basicConstraints = critical, CA:true, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
crlDistributionPoints = URI:$url/root.crl
[leafbase]
basicConstraints = CA:false
keyUsage = critical, digitalSignature, keyEncipherment
subjectAltName = DNS:localhost, IP:127.0.0.1
[leaf]
basicConstraints = CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
crlDistributionPoints = URI:$url/inter.crl
[nocdp]
basicConstraints = CA:false
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
[https]
basicConstraints = CA:false
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
crlDistributionPoints = URI:https://127.0.0.1:$2/inter.crl
[silent]
basicConstraints = CA:false
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
crlDistributionPoints = URI:$silent/inter.crl
[wrongissuer]
basicConstraints = CA:false
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
crlDistributionPoints = URI:$url/root.crl
[client]
basicConstraints = CA:false
extendedKeyUsage = clientAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
[self]
basicConstraints = CA:false
subjectAltName = DNS:localhost, IP:127.0.0.1
EOT

ec() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key"; }

ec root
openssl req -x509 -new -key root.key -subj /CN=Tessil-Test-Root -days 30 -sha256 \
  -extensions root -config ext.cnf -out root.pem

ec inter
openssl req -new -key inter.key -subj /CN=Tessil-Test-Intermediate -out inter.csr
openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -set_serial 2 -days 30 \
  -sha256 -extfile ext.cnf -extensions inter -out inter.pem

serial=10
leaf() { # name extensions [digest] [keytype]
  if [ "${4:-ec}" = rsa1024 ]; then
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out "$1.key"
  else
    ec "$1"
  fi
  openssl req -new -key "$1.key" -subj "/CN=localhost/O=$1" -out "$1.csr"
  openssl x509 -req -in "$1.csr" -CA inter.pem -CAkey inter.key -set_serial $serial \
    -days 30 "-${3:-sha256}" -extfile ext.cnf -extensions "$2" -out "$1.pem"
  cat "$1.pem" inter.pem > "$1.chain.pem"
  serial=$((serial + 1))
}
leaf server leaf
leaf revoked leaf
leaf nocdp nocdp
leaf https https
leaf silent silent
leaf wrongissuer wrongissuer
leaf client client
leaf sha1 leaf sha1
leaf small leaf sha256 rsa1024

ec self
openssl req -x509 -new -key self.key -subj /CN=localhost -days 30 -sha256 \
  -extensions self -config ext.cnf -out self.pem

ca() { # name cert key [certificate to revoke]
  cat > "$1.cnf" <<EOT
[ca]
default_ca = this
[this]
database = $1.index
crlnumber = $1.crlnum
default_md = sha256
default_crl_days = 30
EOT
  : > "$1.index"
  echo 01 > "$1.crlnum"
  if [ -n "${4:-}" ]; then
    openssl ca -config "$1.cnf" -cert "$2" -keyfile "$3" -revoke "$4" -batch
  fi
  openssl ca -config "$1.cnf" -cert "$2" -keyfile "$3" -gencrl -batch -out "$1.crl.pem"
  openssl crl -in "$1.crl.pem" -outform DER -out "$1.crl"
}
ca root root.pem root.key
ca inter inter.pem inter.key revoked.pem
