// Makes libs/render/link_uri_cases.inc: the expected results of parsing
// http(s) base addresses and joining relative references to them, taken
// from the URL class of Node.js (WHATWG URL Standard). Run by hand when the
// case list changes:  node tests/tools/link_uri_table.js > libs/render/link_uri_cases.inc
'use strict';

const bases = [
  'http://example.com/dir/file?q#f', 'https://user:pw@example.com:8443/a/b/', 'http://example.com',
  'HTTP://EXAMPLE.com:80/x/../y', 'https://example.com:443/', 'https://[::1]/p/q', 'http://1.2.3/p',
  'http://b\u00fccher.example/\u00fc/', 'http:\\\\h\\p\\q', 'https:example.com/a', 'http:/example.com/a',
  'ftp://x/', 'file:///x', 'http://h:99999/', 'http://@h/', 'http://u@@h/', 'http://h:8x/', 'http://[1::2::3]/',
  'http://0x7f.1/', 'http://1.2.3.4.5/', 'http://256.1/', 'http://4294967295/', 'http://4294967296/',
  'http://a%2Fb/', 'http://%zz/', 'http://xn--bcher-kva.example/', 'http://xn--zz/', 'http://-a-.com/',
  'http://a..b./', 'http://\uff26\uff35\uff2c\uff2c.com/', 'http://\u05e9\u05dc\u05d5\u05dd.com/',
  'http://a\u200db.com/', 'http://stra\u00dfe.de/', 'http://\ufb01.com/', 'http://[::ffff:1.2.3.4]/',
  'http://[1:0:0:2:0:0:0:3]/', 'http://[0:0:1:0:0:1:0:0]/', 'http://[1:2:3:4:5:6:7:8]/', 'http://[::]/',
  'http://[1:2:3:4:5:6:7:8:9]/', 'http://[::1.2.3]/', 'http://h/%2e%2E/a/./b/../c',
  'http://h/a?x y', 'http://h/?\'"<>`', 'http://h/#\'"<>`{}', 'http://us^er:pa|ss@h/', 'http://a_b.com/',
  'https://h:0/', 'http://h:080/', 'http://h.:81', 'http://0x/', 'http://09/', 'http://1.0x/',
  'http://a.b.c.0x1g/', 'http://a.123/', 'http://123.a/', 'http://\u00e9.\u05d0/', 'http://xn--/',
'http://h/\u00e9?\u00e9#\u00e9', 'http://h\\p?q', 'http://h/a%zzb',
];

const refs = [
  '', 'a', './a', '../a', '../../../../a', '/a/../b', '//other/x', '//user@other:81/x', '?q', '#f', 'a?b#c',
  '%2e%2E/x', 'a/%2e/b', 'a/.%2e/b', 'a/%2E%2e', '\\x\\y', '\\\\h\\p', '..', '.', 'a/..', 'a/.', 'a^b{c}|d`e',
  '?a\'b"c<d>', '#a"b<c>`d{', '\u00fc', '?\u00fc', '#\u00fc', 'a#b#c', 'a?b?c', '///x', '//h:65536/',
  '//h:65535/', '//[::1]:8080/p', '//0x7f.1/', '//1.256/', '//256.1.1.1/', '//b\u00fccher.de/',
  '//\uff26\uff35\uff2c\uff2c.com/', '//a..b/', '//a.b./', '//xn--a/', '//-a-/', '//a%2Fb/', '//%/',
  '//ex%41mple/', '//\u200d.com/', '//a.\u05e9\u05dc\u05d5\u05dd/', '//\u05e9\u05dc\u05d5\u05dd1.com/',
  ':x', '1abc:x', '_x:y', '//@h/', '//u:p@/', '//u:p@h:/', '//h:/', '/\\h/p', '\\/h/p', '//h?x', '//h#y',
  '//[::1', '//[::1]x/', '//a]b/', '//a[b/', '//h/%zz', 'x:', '%', '//h%41:82/', '//0/', '//0.0.0.0/',
  '//0x100000000/', '//0xffffffff/', '//037777777777/', '//1.2.3.0x4/', '//\u0130.com/', '//\u03c2.gr/',
  '//a\u0301.com/', '//\u0301a.com/', '//a\u3002b/', '//a\uff0eb/', '//1\u3002\u0032/',
];

function expected(r, b) {
  let base;
  try { base = new URL(b); } catch (e) { return null; }
  if (base.protocol !== 'http:' && base.protocol !== 'https:') return null;
  if (r === null) return base.href;
  try {
    const u = new URL(r, base);
    if (u.protocol !== base.protocol || u.host === '') return null;
    return u.href;
  } catch (e) { return null; }
}

// A C++ string literal: printable ASCII as is, everything else as three-digit
// octal escapes (which never run into the next character).
function lit(s) {
  if (s === null) return 'nullptr';
  let out = '"';
  for (const byte of Buffer.from(s, 'utf8')) {
    if (byte === 0x22 || byte === 0x5c) out += '\\' + String.fromCharCode(byte);
    else if (byte === 0x3f) out += '\\?';
    else if (byte >= 0x20 && byte < 0x7f) out += String.fromCharCode(byte);
    else out += '\\' + byte.toString(8).padStart(3, '0');
  }
  return out + '"';
}

const lines = ['// Made by tests/tools/link_uri_table.js with Node.js ' + process.versions.node +
               ' (URL class); do not edit.', '// {base, reference or nullptr for the base alone, result or nullptr}'];
for (const b of bases) {
  lines.push(`{${lit(b)}, nullptr, ${lit(expected(null, b))}},`);
  for (const r of refs) lines.push(`{${lit(b)}, ${lit(r)}, ${lit(expected(r, b))}},`);
}
console.log(lines.join('\n'));
