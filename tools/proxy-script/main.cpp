// Runs a proxy script: reads it from standard input, calls
// FindProxyForURL(url, host) and prints the answer. The script is not
// trusted: before reading it the program limits its own CPU time, memory,
// files and descriptors, and the script engine's heap is capped; it gets
// no file or network access beyond the name look-ups of the script helpers.
//
// Usage: tov-proxy-script SECONDS MEMORY-BYTES URL HOST
// Exit codes: 0 answer printed, 2 the script failed, 3 the answer is no
// text, 4 bad arguments, 5 out of memory.
#include <duktape.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers by macros and clang through __has_feature; either way limitSelf
// then sets no address space limit.
#define TOV_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOV_SANITIZED 1
#endif
#endif

namespace {

// Control runs straight down main: check the arguments, lower the process limits, read the whole
// script, build the engine heap, install the native functions and JavaScript helpers, run the
// script and call its function. The allocation callbacks share one Heap count, which the engine
// hands back to them as udata. The order matters: the limits have to stand before input is read,
// and the helpers before the script's top level runs.
constexpr std::size_t kMaxScript = 4 * 1024 * 1024;
constexpr std::size_t kMaxAnswer = 64 * 1024;

// The engine's heap, counted; a request past the cap fails inside the engine.
struct Heap {
    // Sum of the sizes the engine asked for, without the headers; it stays at or below cap, so cap
    // - used cannot wrap.
    std::size_t used = 0;
    std::size_t cap = 0;
};

// Room before each block for its size, which the engine does not pass when freeing. A full
// max_align_t alignment keeps the pointer handed out as aligned as malloc's.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* heapAlloc(void* udata, duk_size_t size)
{
    auto* heap = static_cast<Heap*>(udata);
    // Comparing with what is left avoids an overflowing sum: with cap 1000 and used 900, a request
    // of 100 passes and 101 fails.
    if (size == 0 || size > heap->cap - heap->used)
        return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!block)
        return nullptr;
    std::memcpy(block, &size, sizeof size);
    heap->used += size;
    return block + kHeader;
}

void heapFree(void* udata, void* ptr)
{
    if (!ptr)
        return;
    auto* block = static_cast<unsigned char*>(ptr) - kHeader;
    std::size_t size;
    std::memcpy(&size, block, sizeof size);
    static_cast<Heap*>(udata)->used -= size;
    std::free(block);
}

// Follows the contract of realloc: a null pointer allocates, size zero frees, and a failure leaves
// the old block valid and the count untouched.
void* heapRealloc(void* udata, void* ptr, duk_size_t size)
{
    if (!ptr)
        return heapAlloc(udata, size);
    if (size == 0) {
        heapFree(udata, ptr);
        return nullptr;
    }
    auto* heap = static_cast<Heap*>(udata);
    auto* block = static_cast<unsigned char*>(ptr) - kHeader;
    std::size_t old;
    std::memcpy(&old, block, sizeof old);
    // Only growth is checked against the cap, and size > old comes first so that the unsigned
    // difference cannot wrap. With cap 1000, used 900 and old 200, a new size of 300 just fits and
    // used becomes 1000.
    if (size > old && size - old > heap->cap - heap->used)
        return nullptr;
    auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kHeader));
    if (!grown)
        return nullptr;
    std::memcpy(grown, &size, sizeof size);
    heap->used = heap->used - old + size;
    return grown + kHeader;
}

// The engine calls this on an error nothing can catch and does not expect it to return.
void fatal(void*, const char*)
{
    std::_Exit(5);
}

// Our own limits first: whatever the script does happens inside them.
void limitSelf(long seconds, std::size_t memory)
{
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const auto limit = [](int resource, rlim_t soft, rlim_t hard) {
        rlimit value{soft, hard};
        ::setrlimit(resource, &value);
    };
    // At the soft limit SIGXCPU ends the process, at the hard one SIGKILL: with 5 seconds given,
    // at 5 and 6 seconds of processor time.
    limit(RLIMIT_CPU, static_cast<rlim_t>(seconds), static_cast<rlim_t>(seconds) + 1);
    // No regular file can grow. Pipes are not governed by this, so the answer still gets out
    // through one.
    limit(RLIMIT_FSIZE, 0, 0);
    limit(RLIMIT_CORE, 0, 0);
    limit(RLIMIT_NOFILE, 16, 16);
#ifndef TOV_SANITIZED
    // The sanitizers reserve terabytes of address space; there the engine's cap alone holds.
    limit(RLIMIT_AS, memory + (256u << 20), memory + (256u << 20));
#else
    (void)memory;
#endif
}

// The first IPv4 address of a name, or null.
duk_ret_t dnsResolve(duk_context* ctx)
{
    const char* host = duk_safe_to_string(ctx, 0);
    addrinfo hints{};
    // IPv4 only: the cast to sockaddr_in below relies on it, and so does convert_addr in the
    // helpers, which takes four decimal parts.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // A failed look-up is an answer, not an error: isResolvable tests for null and isInNet turns
    // it into false.
    if (::getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) {
        duk_push_null(ctx);
        return 1;
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr, text, sizeof text);
    ::freeaddrinfo(list);
    duk_push_string(ctx, text);
    return 1;
}

// The address this machine would use to reach the outside (no packet is sent).
duk_ret_t myIpAddress(duk_context* ctx)
{
    std::string address = "127.0.0.1";
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s >= 0) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(53);
        ::inet_pton(AF_INET, "192.0.2.1", &to.sin_addr);
        sockaddr_in self{};
        socklen_t length = sizeof self;
        char text[INET_ADDRSTRLEN] = {};
        // Connecting a datagram socket only makes the system pick a route and a local address;
        // getsockname has to come after it to see that choice.
        if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&self), &length) == 0 &&
            ::inet_ntop(AF_INET, &self.sin_addr, text, sizeof text))
            address = text;
        ::close(s);
    }
    duk_push_string(ctx, address.c_str());
    return 1;
}

// Returning 0 gives the script undefined. Serves as alert, so that scripts calling it go on
// without output.
duk_ret_t ignore(duk_context*)
{
    return 0;
}

// The usual helpers of proxy scripts, over dnsResolve and myIpAddress.
constexpr const char* kHelpers = R"JS(
function isPlainHostName(host) { return String(host).indexOf('.') < 0; }
function dnsDomainIs(host, domain) {
  host = String(host).toLowerCase(); domain = String(domain).toLowerCase();
  return host.length >= domain.length && host.substring(host.length - domain.length) == domain;
}
function localHostOrDomainIs(host, hostdom) {
  host = String(host).toLowerCase(); hostdom = String(hostdom).toLowerCase();
  return host == hostdom || (host.indexOf('.') < 0 && hostdom.indexOf(host + '.') == 0);
}
function isResolvable(host) { return dnsResolve(host) !== null; }
function dnsDomainLevels(host) { return String(host).split('.').length - 1; }
function convert_addr(ip) {
  var p = String(ip).split('.');
  return (((p[0] & 255) << 24) | ((p[1] & 255) << 16) | ((p[2] & 255) << 8) | (p[3] & 255)) >>> 0;
}
function isInNet(host, pattern, mask) {
  var ip = /^\d+\.\d+\.\d+\.\d+$/.test(host) ? host : dnsResolve(host);
  if (!ip) return false;
  var m = convert_addr(mask);
  return ((convert_addr(ip) & m) >>> 0) == ((convert_addr(pattern) & m) >>> 0);
}
function shExpMatch(str, shexp) {
  var re = String(shexp).replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.');
  return new RegExp('^' + re + '$').test(String(str));
}
function __args(a) {
  a = Array.prototype.slice.call(a);
  var gmt = a.length > 0 && a[a.length - 1] == 'GMT';
  if (gmt) a.pop();
  return { a: a, gmt: gmt, now: new Date() };
}
function __within(v, lo, hi) { return lo <= hi ? (v >= lo && v <= hi) : (v >= lo || v <= hi); }
var __days = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
var __months = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];
function weekdayRange() {
  var x = __args(arguments), d = x.gmt ? x.now.getUTCDay() : x.now.getDay();
  var lo = __days.indexOf(x.a[0]), hi = x.a.length > 1 ? __days.indexOf(x.a[1]) : lo;
  return lo >= 0 && hi >= 0 && __within(d, lo, hi);
}
function timeRange() {
  var x = __args(arguments), a = x.a.map(Number), n = x.now;
  var t = x.gmt ? n.getUTCHours() * 3600 + n.getUTCMinutes() * 60 + n.getUTCSeconds()
                : n.getHours() * 3600 + n.getMinutes() * 60 + n.getSeconds();
  if (a.length == 1) return Math.floor(t / 3600) == a[0];
  if (a.length == 2) return __within(t, a[0] * 3600, a[1] * 3600 + 3599);
  if (a.length == 4) return __within(t, a[0] * 3600 + a[1] * 60, a[2] * 3600 + a[3] * 60 + 59);
  if (a.length == 6) return __within(t, a[0] * 3600 + a[1] * 60 + a[2], a[3] * 3600 + a[4] * 60 + a[5]);
  return false;
}
function dateRange() {
  var x = __args(arguments), n = x.now;
  var now = { d: x.gmt ? n.getUTCDate() : n.getDate(), m: x.gmt ? n.getUTCMonth() : n.getMonth(),
              y: x.gmt ? n.getUTCFullYear() : n.getFullYear() };
  function part(v) {
    if (typeof v == 'string' && __months.indexOf(v) >= 0) return { k: 'm', v: __months.indexOf(v) };
    v = Number(v);
    return v > 31 ? { k: 'y', v: v } : { k: 'd', v: v };
  }
  function key(parts, date) {
    var k = 0;
    for (var i = 0; i < parts.length; ++i) {
      var p = parts[i], v = date ? date[p.k] : p.v;
      k = k * (p.k == 'y' ? 10000 : p.k == 'm' ? 12 : 32) + v;
    }
    return k;
  }
  var parts = x.a.map(part);
  if (parts.length == 1) return now[parts[0].k] == parts[0].v;
  if (parts.length % 2 != 0 || parts.length > 6) return false;
  var lo = parts.slice(0, parts.length / 2), hi = parts.slice(parts.length / 2);
  // Fields in the order year, month, day so that keys compare as dates.
  var order = { y: 0, m: 1, d: 2 };
  lo.sort(function (p, q) { return order[p.k] - order[q.k]; });
  hi.sort(function (p, q) { return order[p.k] - order[q.k]; });
  return __within(key(lo, now), key(lo), key(hi));
}
)JS";

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        return 4;
    const long seconds = std::strtol(argv[1], nullptr, 10);
    const unsigned long long memory = std::strtoull(argv[2], nullptr, 10);
    // Text that is no number parses as 0 and is turned away here; the memory cap must be at least
    // 1 MiB, 1048576 bytes.
    if (seconds <= 0 || memory < (1u << 20))
        return 4;
    limitSelf(seconds, memory);

    std::string script;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0)
            return 4;
        if (n == 0)
            break;
        script.append(buffer, static_cast<std::size_t>(n));
        // Checked after appending, so the string may pass the cap by up to one buffer before the
        // program gives up; exactly 4194304 bytes are still accepted.
        if (script.size() > kMaxScript)
            return 2;
    }

    Heap heap{0, static_cast<std::size_t>(memory)};
    duk_context* ctx = duk_create_heap(heapAlloc, heapRealloc, heapFree, &heap, fatal);
    if (!ctx)
        return 5;
    // From here on the heap is left to the process's end (std::_Exit).
    duk_push_c_function(ctx, dnsResolve, 1);
    duk_put_global_string(ctx, "dnsResolve");
    duk_push_c_function(ctx, myIpAddress, 0);
    duk_put_global_string(ctx, "myIpAddress");
    duk_push_c_function(ctx, ignore, DUK_VARARGS);
    duk_put_global_string(ctx, "alert");
    if (duk_peval_string(ctx, kHelpers) != 0)
        std::_Exit(2);
    duk_pop(ctx);
    // Takes the length, so a zero byte in the script does not cut it short. On failure the error
    // is on top of the stack for the message.
    if (duk_peval_lstring(ctx, script.data(), script.size()) != 0) {
        std::fprintf(stderr, "%s\n", duk_safe_to_string(ctx, -1));
        std::_Exit(2);
    }
    duk_pop(ctx);
    if (!duk_get_global_string(ctx, "FindProxyForURL") || !duk_is_function(ctx, -1))
        std::_Exit(2);
    duk_push_string(ctx, argv[3]);
    duk_push_string(ctx, argv[4]);
    // Takes the function and its two arguments, url then host, off the stack and leaves one value:
    // the result or the error.
    if (duk_pcall(ctx, 2) != 0) {
        std::fprintf(stderr, "%s\n", duk_safe_to_string(ctx, -1));
        std::_Exit(2);
    }
    // No conversion: null, undefined or a number ends with 3 rather than being printed as text.
    if (!duk_is_string(ctx, -1))
        std::_Exit(3);
    duk_size_t length = 0;
    // Points into the engine's string, which stays valid while the value is on the stack; hence no
    // pop before writing.
    const char* answer = duk_get_lstring(ctx, -1, &length);
    std::fwrite(answer, 1, length < kMaxAnswer ? length : kMaxAnswer, stdout);
    // std::_Exit need not flush stdio buffers, so without this the answer could be lost.
    std::fflush(stdout);
    // Exit without tearing the heap down: nothing of it outlives the process.
    std::_Exit(0);
}
