#!/usr/bin/env bash
# samplepo.sh DIR: writes a sample post office of the QVENGINE stand-in into DIR (made when
# missing), as qvdirsyn and qvfax read it:
#   POSTOFF.INI               [Post Office] Name=HQ
#   DIRECTRY.TAB              Admin (an administrator), Agent (the directory agent), Joe
#   FOLDERS/1-1/1.ITM, .TXT   a directory update from Admin: adds the remote users "New User"
#                             and "Far Away"
#   FOLDERS/2-1/1.ITM, .FAX   a fax item: one page of 64x48 pixels, a black frame and a
#                             black bar across the middle
set -euo pipefail
if [ $# -ne 1 ]; then
    echo "usage: samplepo.sh DIR" >&2
    exit 2
fi
dir=$1
mkdir -p "$dir/FOLDERS/1-1" "$dir/FOLDERS/2-1"
printf '[Post Office]\r\nName=HQ\r\n' > "$dir/POSTOFF.INI"
printf '1\t256\tL\tAdmin\t\t\n2\t512\tL\tAgent\t\t\n3\t0\tL\tJoe\t\t\n' > "$dir/DIRECTRY.TAB"
printf 'Type=3\r\nName=QVZUPDAT\r\nSender=Admin\r\n' > "$dir/FOLDERS/1-1/1.ITM"
printf 'Name: New User\r\nLocn: R\r\nAddr: a1\r\nCmts: the new one\r\n\r\nName: Far Away\r\nLocn: R\r\nAddr: TCP 10.0.0.9\r\n' \
    > "$dir/FOLDERS/1-1/1.TXT"
printf 'Type=1\r\nName=FAX\r\nSender=Admin\r\n' > "$dir/FOLDERS/2-1/1.ITM"
: > "$dir/FOLDERS/2-1/1.TXT"
# The fax page: a 128-byte header (words: left 4, top 6, right 8, bottom 10, bytes per row
# 66), the line-doubling word, then per row its length word and its bytes (0 bits black).
{
    word() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8)))"; }
    printf '\0\0\0\0'; word 0; word 0; word 63; word 47
    for _ in $(seq 12 65); do printf '\0'; done
    word 8
    for _ in $(seq 68 127); do printf '\0'; done
    word 0
    for r in $(seq 0 47); do
        word 8
        if [ "$r" -lt 2 ] || [ "$r" -ge 46 ] || { [ "$r" -ge 20 ] && [ "$r" -lt 28 ]; }; then
            printf '\0\0\0\0\0\0\0\0'
        else
            printf '\x3f\xff\xff\xff\xff\xff\xff\xfc'
        fi
    done
} > "$dir/FOLDERS/2-1/1.FAX"
echo "sample post office written to $dir"
