#!/usr/bin/env bash
# Makes a private CA, a certificate for the broker and a client certificate per
# site, for a broker set up as in mosquitto.conf and gateways with broker.tls.
#   make-certificates.sh DIR BROKER_NAMES SITE...
#   make-certificates.sh /root/lanes-pki broker.example.net,203.0.113.7 north-01 north-02
# BROKER_NAMES: the host names and IP addresses the gateways connect to (the
# certificate must name each one, or the gateways refuse it). An existing CA in
# DIR is used again, so sites can be added later. DAYS (default 825) sets the
# validity of the new certificates.
set -euo pipefail
[ $# -ge 2 ] || { sed -n '2,9p' "$0"; exit 2; }
dir=$1
names=$2
shift 2
days=${DAYS:-825}
mkdir -p "$dir"
cd "$dir"
umask 077
key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
sign=(-CA ca.pem -CAkey ca.key -CAcreateserial -days "$days")

[ -f ca.key ] || openssl req -x509 "${key[@]}" -keyout ca.key -out ca.pem -days 3650 \
  -subj "/CN=lanes CA" 2>/dev/null

san=""
IFS=, read -ra list <<<"$names"
for n in "${list[@]}"; do
  if [[ $n =~ ^[0-9.]+$ || $n == *:* ]]; then san+="IP:$n,"; else san+="DNS:$n,"; fi
done
printf 'subjectAltName=%s\n' "${san%,}" >broker.ext
openssl req "${key[@]}" -keyout broker.key -out broker.csr -subj "/CN=${list[0]}" 2>/dev/null
openssl x509 -req -in broker.csr "${sign[@]}" -extfile broker.ext -out broker.crt 2>/dev/null

# A site's certificate names the site: the broker takes it as the user name.
for site in "$@"; do
  openssl req "${key[@]}" -keyout "$site.key" -out "$site.csr" -subj "/CN=$site" 2>/dev/null
  openssl x509 -req -in "$site.csr" "${sign[@]}" -out "$site.crt" 2>/dev/null
done
rm -f ./*.csr broker.ext
chmod 644 ca.pem broker.crt ./*.crt
echo "made in $dir: ca.pem (give it to every gateway), broker.crt and broker.key (the broker's),"
echo "and for each site SITE.crt and SITE.key (that site's gateway only); keep ca.key offline"
