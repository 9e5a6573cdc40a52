"""Differential check of the URL parser against ada-url.

ada-url is a WHATWG URL parser written by others. For every URL of the table
below, the tool orvik_url_case must accept and refuse what ada accepts and
refuses, and serialise to the same href. Cases where the two are known to
differ stay in the table, marked with the reason; they are strict xfails, so
a case that starts to agree must lose its mark.

Run through ctest (which sets ORVIK_URL_CASE), or directly:
    ORVIK_URL_CASE=build/<dir>/orvik_url/orvik_url_case python3 -m pytest orvik_url/tests
"""

import os
import pathlib
import subprocess

import pytest

# Where the test dependencies are installed (scripts/test.sh says so), a
# missing ada-url is a failure, not a silent skip.
if os.environ.get("ORVIK_TEST_DEPENDENCIES") == "installed":
    import ada_url
else:
    ada_url = pytest.importorskip("ada_url")

ERROR_TEXTS = {
    "relative URL without a base",
    "empty host",
    "invalid port number",
    "invalid IPv4 address",
    "invalid IPv6 address",
    "invalid domain character",
    "invalid international domain name",
    "URLs more than 4 GB are not supported",
}

# Hosts, each tried under special and non-special schemes below.
HOSTS = [
    "example.com",
    "EXAMPLE.COM",
    "Example.Com.",
    "localhost",
    "a..b",
    "a_b.example",
    "ab--cd.example",
    "-lead-.example",
    "x" * 70 + ".example",
    "127.0.0.1",
    "127.1",
    "0x7f.0.0.1",
    "0177.0.0.1",
    "2130706433",
    "0x7F000001",
    "4294967295",
    "4294967296",
    "1.2.3.4.",
    "1.2.3.4..",
    "1.2.3.4.5",
    "1.2.3.256",
    "256.1.1.1",
    "10.255.0.1",
    "255.255.255.255",
    "255.255.255.256",
    "10.256.0.1",
    "1.2.3.09",
    "1.2.3.0x",
    "0x",
    "0x.0x.0",
    "1..2.3",
    "foo.1",
    "foo.09",
    "foo.0x1",
    "1.foo",
    "%31.2.3.4",
    "%41.example",
    "ex%2Eample",
    "%zz.example",
    "a%2fb",
    "a%00b",
    "a%20b",
    "%",
    "a<b",
    "a>b",
    "a^b",
    "a|b",
    "a%7Cb",
    "a\x7fb",
    "a\x01b",
    "a'b",
    "a\"b",
    "a`b",
    "a{b}",
    "a!b$c&d",
    "a*b+c,d;e=f",
    "a~b",
    "[::1]",
    "[::]",
    "[1:2:3:4:5:6:7:8]",
    "[1:2:3:4:5:6:7:8:9]",
    "[1:2:3:4:5:6:7]",
    "[::ffff:1.2.3.4]",
    "[::ffff:192.168.0.1]",
    "[1::1.2.3.4]",
    "[::1.2.3]",
    "[::1.2.3.4.5]",
    "[::01.2.3.4]",
    "[::1.2.3.256]",
    "[::1%25eth0]",
    "[2001:DB8::1]",
    "[2001:db8:0:0:1:0:0:1]",
    "[0:0:0:0:0:0:0:1]",
    "[1:0:0:2:0:0:0:3]",
    "[fe80::1:2]",
    "[:1]",
    "[1:]",
    "[1:::2]",
    "[12345::]",
    "[g::]",
    "[]",
    "[::1",
    "::1]",
    "[::1]x",
    "bücher.de",
    "BÜCHER.DE",
    "münchen.example",
    "例え.テスト",
    "例え。テスト",
    "xn--bcher-kva.de",
    "XN--BCHER-KVA.DE",
    "faß.de",
    "ｅｘａｍｐｌｅ.com",
    "пример.рф",
    "ελληνικά.gr",
    "مثال.إختبار",
    "e\u0301.example",
    "ex\u00adample.com",
    "\u00ad",
    "a\u200cb.example",
    "%C3%BC.example",
    "%E2%98%83.example",
    "%ff.example",
    "ü.1",
    "xn--.example",
    "xn--zca.example",
    "☃.net",
]

SCHEMES = ["http", "https", "ws", "wss", "ftp", "file", "foo"]

GENERATED = [f"{scheme}://{host}/" for scheme in SCHEMES for host in HOSTS]

PORTS = ["", "0", "80", "080", "443", "21", "8080", "65535", "65536", "99999999999",
         "-1", "8080abc", " 80", "1e3", "0x50", ":80"]

GENERATED += [f"{scheme}://example.com:{port}/" for scheme in ("http", "https", "ftp", "ws",
                                                                 "foo", "file")
              for port in PORTS]

WRITTEN = [
    # Engine URLs as users configure them.
    "https://engine.orvik.example.com",
    "https://engine.orvik.example.com/",
    "https://api.example.com/v1/",
    "http://localhost:8080",
    "http://127.0.0.1:8000/",
    "https://[::1]:8443",
    "https://example.com:443",
    "https://example.com/?tenant=acme",
    "HTTPS://Example.COM/Path/To",
    "https://example.com/path/",
    "https://example.com//double//slash",
    # Typos and missing parts.
    "",
    "   ",
    "example.com",
    "www.example.com/api",
    "localhost:8080",
    "127.0.0.1:8080",
    "//example.com",
    "/api/v1",
    "?q",
    "#f",
    "htp://example.com",
    "https//example.com",
    "https:/example.com",
    "https:example.com",
    "https:///example.com",
    "https:////example.com",
    "http:\\\\example.com\\path",
    "http:/\\example.com",
    "https://",
    "https:",
    "https://:443",
    "https://:",
    "https://?q",
    "https://#f",
    "https://example.com:",
    "https://example.com::80",
    "https://example.com:80:80",
    "https://example.com :80",
    "https:// example.com",
    "https://exa mple.com",
    "https://example.com/pa th",
    "https://example..com",
    "https://.example.com",
    "https://example.com./",
    "http://user@",
    "http://user@/",
    "http://@example.com",
    "http://:@example.com",
    "http://user:@example.com",
    "http://:pass@example.com",
    "http://user:pass@example.com:8080/x",
    "http://us er:pa ss@example.com",
    "http://u:p:q@example.com",
    "http://u@v@example.com",
    "http://u:p@v:q@example.com",
    "http://üser:päss@example.com",
    "http://u%40v@example.com",
    "http://a|b:c|d@h/",
    "http://user:p%3Ass@example.com",
    "http://u/ser@example.com",
    "1http://example.com",
    "+http://example.com",
    "h-t.t+p://example.com",
    "HTTP://EXAMPLE.COM",
    "hTtPs://ExAmPlE.cOm",
    "http//example.com",
    # Whitespace and control characters.
    "  https://example.com  ",
    "\thttps://example.com\n",
    "ht\ttp://exa\nmple.com/pa\rth",
    "\x00https://example.com",
    "https://example.com/\x00",
    "https://example.com/a\x00b?c\x00d#e\x00f",
    "https://example.com/\x7f",
    "https://example.com/a\u00a0b",
    "\u00a0https://example.com",
    # Paths.
    "http://example.com/a/./b/../c",
    "http://example.com/a/b/..",
    "http://example.com/a/b/.",
    "http://example.com/..",
    "http://example.com/../../x",
    "http://example.com/%2e%2E/a",
    "http://example.com/a/%2e",
    "http://example.com/a/.%2E/b",
    "http://example.com/a\\b\\..\\c",
    "http://example.com/%zz",
    "http://example.com/%",
    "http://example.com/'\"<>`{}^|",
    "http://example.com/ü/€",
    "http://example.com/?'\"<>`{}^|",
    "http://example.com/#'\"<>`{}^|",
    "http://example.com/?a b#c d",
    "http://example.com?",
    "http://example.com#",
    "http://example.com/?#",
    "http://example.com/?ü#ü",
    "http://example.com/?q=%zz&r=%20",
    "http://example.com/#a#b",
    "http://example.com/?a?b",
    "http://example.com/;a=b",
    "http://example.com/\\?\\#\\",
    # Non-special and odd schemes.
    "foo://bar",
    "foo:bar",
    "foo:/bar",
    "foo:/bar/../baz",
    "foo:bar/../baz",
    "foo://",
    "foo:///x",
    "foo://host:8080/p?q#f",
    "foo://host:99999/",
    "foo://u:p@host/",
    "foo://@host/",
    "foo://u@/x",
    "foo://a\\b/",
    "foo:/.//x",
    "foo://x/.//y",
    "web+demo:/.//not-a-host/",
    "foo:a b ?x",
    "foo:a b #x",
    "foo:a b",
    "foo:'\"<>`",
    "foo:?q",
    "foo:#f",
    "foo:",
    "mailto:user@example.com",
    "data:text/plain,hello world",
    "javascript:alert(1)",
    "urn:isbn:0451450523",
    "git+ssh://git@example.com/repo.git",
    "ssh://[::1",
    "sc://%/",
    "sc://ü/",
    "sc://a%2fb/",
    "blob:https://example.com/uuid",
    "about:blank",
    "tel:+1-555",
    # File URLs.
    "file:///etc/hosts",
    "file://localhost/etc/hosts",
    "file://LOCALHOST/x",
    "file:/etc/hosts",
    "file:etc/hosts",
    "file:",
    "file://",
    "file:///",
    "file:////x",
    "file:c:/x",
    "file:/c:/x",
    "file://C:/x",
    "file:///C|/x",
    "file:///C:/../..",
    "file:///C:/a/../../b",
    "file:///c:/x/..",
    "file://host/C:/x",
    "file://host/share/x",
    "file:\\\\server\\share",
    "file://1.2.3.4/x",
    "file://[::1]/x",
    "file:///x?q#f",
    "file://ho st/x",
    "FILE:///X",
    "file:..",
    "file:/a/b/../..",
    # ASCII labels in Punycode form.
    "http://xn--a.com/",
    "http://xn--/",
    "http://xn--ls8h.la/",
    "http://xn--n3h.net/",
    "http://xn--e1afmkfd.xn--p1ai/",
]

CASES = list(dict.fromkeys(WRITTEN + GENERATED))

IDNA2008 = ("libidn2 applies IDNA2008's code point rules, stricter than the UTS #46 "
            "rules of the URL Standard")
PUNYCODE = ("ada leaves ASCII labels starting with \"xn--\" unchecked; the URL Standard's "
            "UTS #46 step refuses an empty or invalid Punycode label, and so does libidn2")
KNOWN_DIFFERENCES = {
    **{f"{scheme}://☃.net/": IDNA2008 for scheme in SCHEMES if scheme != "foo"},
    **{f"{scheme}://%E2%98%83.example/": IDNA2008 for scheme in SCHEMES if scheme != "foo"},
    **{f"{scheme}://xn--.example/": PUNYCODE for scheme in SCHEMES if scheme != "foo"},
    "http://xn--a.com/": PUNYCODE,
    "http://xn--/": PUNYCODE,
    "http://xn--ls8h.la/": IDNA2008,
    "http://xn--n3h.net/": IDNA2008,
}


def escape(text):
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ord(ch) < 0x20:
            out.append(f"\\x{ord(ch):02x}")
        else:
            out.append(ch)
    return "".join(out)


def tool_path():
    explicit = os.environ.get("ORVIK_URL_CASE")
    if explicit:
        return pathlib.Path(explicit).resolve()
    root = pathlib.Path(__file__).resolve().parents[2]
    found = sorted(root.glob("build/*/orvik_url/orvik_url_case"),
                   key=lambda p: p.stat().st_mtime)
    return found[-1] if found else None


@pytest.fixture(scope="module")
def ours():
    path = tool_path()
    if path is None or not path.exists():
        pytest.skip("orvik_url_case is not built")
    completed = subprocess.run([str(path)], input="".join(escape(c) + "\n" for c in CASES),
                               capture_output=True, text=True, encoding="utf-8", check=True)
    lines = completed.stdout.split("\n")[:-1]
    assert len(lines) == len(CASES)
    return dict(zip(CASES, lines))


def theirs(case):
    try:
        return "ok " + ada_url.URL(case).href
    except ValueError:
        return "err"


def params():
    for case in CASES:
        marks = ()
        if case in KNOWN_DIFFERENCES:
            marks = pytest.mark.xfail(strict=True, reason=KNOWN_DIFFERENCES[case])
        yield pytest.param(case, marks=marks, id=escape(case)[:80])


def test_every_known_difference_is_in_the_table():
    assert all(case in CASES for case in KNOWN_DIFFERENCES)


@pytest.mark.parametrize("case", params())
def test_agrees_with_ada(ours, case):
    mine = ours[case]
    if mine.startswith("err "):
        assert mine[4:] in ERROR_TEXTS
        mine = "err"
    assert mine == theirs(case)
