// A library the load-on-first-call tests reach only through a generated stub. Its functions take
// every argument register (six integers, eight vectors), the stack, a variadic list (al counts its
// vector registers) and a hidden result pointer, so a resolver that lost any of them on the first
// call would change an answer.
#include <stdarg.h>
#include <stdio.h>

long late_probe_integers(long a, long b, long c, long d, long e, long f, long g) {
  return a + 10 * b + 100 * c + 1000 * d + 10000 * e + 100000 * f + 1000000 * g;
}

double late_probe_floats(double a, double b, double c, double d, double e, double f, double g, double h,
                         double i) {
  return a + 2 * b + 4 * c + 8 * d + 16 * e + 32 * f + 64 * g + 128 * h + 256 * i;
}

int late_probe_format(char* out, unsigned long size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vsnprintf(out, size, format, args);
  va_end(args);
  return n;
}

struct LateProbeTriple {
  long first, second, third;
};

struct LateProbeTriple late_probe_triple(long a, double b, long c) {
  struct LateProbeTriple t = {a, (long)(b * 2), c};
  return t;
}

// Answers the count of vector registers a variadic call carries in al, as it reached the function.
__asm__(".pushsection .text\n"
        ".globl late_probe_vector_count\n"
        ".type late_probe_vector_count, @function\n"
        "late_probe_vector_count:\n"
        "  movzbl %al, %eax\n"
        "  ret\n"
        ".size late_probe_vector_count, .-late_probe_vector_count\n"
        ".popsection\n");
