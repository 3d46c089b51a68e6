// visible_bench: the visible text of HTML (our tokenizer and Reader) in MB/s of input, beside
// gumbo building and freeing its tree for the same input in the same run (the HTML parser the
// core's other HTML readers use). Inputs, all made here and the same on every run:
//   newsletter    about 500 KB of a marketing newsletter: layout tables, inline styles on every
//                 cell, a style sheet with media queries, a hidden preheader, tracked links,
//                 character references, conditional comments for one mail program
//   worst         5 MB where every element makes the Reader work: nested 1,000 deep and closed
//                 again, each with a style to read (colours in rgb() and hexadecimal, sizes,
//                 offsets), three classes looked up in a style sheet's 2,000 hidden class names,
//                 bgcolor and color attributes and references in its text
//   nested_divs   5 MB of "<div>" never closed: ours only, since gumbo frees its tree
//                 recursively and the core keeps such nesting away from it
#include <benchmark/benchmark.h>

#include <gumbo.h>

#include <string>

#include "classify/visible.h"
#include "parse/gumbo_defaults.h"

namespace {

std::string newsletter() {
  std::string h =
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n<html><head>\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\n<title>Weekly Digest</title>\n"
      "<style type=\"text/css\">body{margin:0;padding:0}table,td{mso-table-lspace:0pt;mso-table-rspace:0pt}"
      ".preheader{display:none!important;visibility:hidden;opacity:0;color:transparent;height:0;width:0}"
      "@media screen and (max-width:600px){.wrapper{width:100%!important}.mobile-hide{display:none!important}}"
      "</style>\n</head>\n<body style=\"margin:0;padding:0;background-color:#f4f4f4;\" bgcolor=\"#f4f4f4\">\n"
      "<div class=\"preheader\" style=\"display:none;max-height:0;overflow:hidden\">This week&rsquo;s picks "
      "&amp; offers&nbsp;&zwnj;&nbsp;&zwnj;&nbsp;&zwnj;</div>\n"
      "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" bgcolor=\"#f4f4f4\">"
      "<tr><td align=\"center\">\n<!--[if mso]><table width=\"600\"><tr><td><![endif]-->\n"
      "<table class=\"wrapper\" role=\"presentation\" width=\"600\" cellpadding=\"0\" cellspacing=\"0\" "
      "style=\"background-color:#ffffff;border:1px solid #dddddd;\">\n";
  for (int i = 0; h.size() < 500'000; ++i) {
    const std::string n = std::to_string(i);
    h += "<tr><td style=\"padding:12px 24px;font-family:Arial,Helvetica,sans-serif;font-size:15px;line-height:22px;"
         "color:#333333;\"><h2 style=\"margin:0 0 8px 0;font-size:18px;color:#0b3d91;\">Story " + n +
         ": what&rsquo;s new this week</h2>\n<p style=\"margin:0 0 8px 0;\">Readers asked &ldquo;how does it "
         "work?&rdquo; &mdash; here is the short answer, with 20&#37; off for subscribers &amp; a free guide.</p>\n"
         "<table role=\"presentation\" width=\"100%\"><tr><td class=\"stack\" width=\"50%\" valign=\"top\">"
         "<img src=\"https://digest.example.com/img/" + n + ".jpg\" width=\"260\" alt=\"Picture " + n +
         "\" style=\"display:block;width:100%;max-width:260px;height:auto;border:0\"></td>"
         "<td class=\"stack\" width=\"50%\" valign=\"top\" style=\"padding-left:10px\"><p><s>$98</s> "
         "<span style=\"color:#b3261e\">$78</span></p><a href=\"https://digest.example.com/r/" + n +
         "?utm_source=newsletter&amp;utm_medium=email&amp;utm_campaign=weekly&amp;l=" + n +
         "\" style=\"display:inline-block;padding:8px 16px;background-color:#0b3d91;color:#ffffff;"
         "border-radius:4px;text-decoration:none\">Read more&nbsp;&rarr;</a></td></tr></table>\n"
         "<!--[if !mso]><!--><div class=\"mobile-hide\" style=\"font-size:11px;color:#888888\">Sponsored "
         "&middot; <a href=\"https://ads.example.com/c?id=" + n + "&amp;u=7f3c\">Why this ad?</a></div>"
         "<!--<![endif]--></td></tr>\n";
  }
  h += "<tr><td style=\"padding:16px 24px;font-size:11px;color:#888888;\">You receive this because you signed up. "
       "<a href=\"https://digest.example.com/u/7f3c\">Unsubscribe</a> &copy; 2024</td></tr>\n</table>\n"
       "<!--[if mso]></td></tr></table><![endif]-->\n</td></tr></table>\n"
       "<img src=\"https://t.digest.example.com/o/7f3c.gif\" width=\"1\" height=\"1\" alt=\"\" "
       "style=\"display:block;border:0;width:1px;height:1px;\">\n</body></html>\n";
  return h;
}

std::string worst_case() {
  std::string h = "<style>";
  for (int i = 0; i < 2'000; ++i) h += ".h" + std::to_string(i) + "{display:none!important}";
  h += "</style>";
  static const char* const kStyles[] = {
      "color:rgb(255, 255, 255);background:url(a.png) #fff no-repeat;font-size:12px;left:-10px",
      "background-color:#FAFAFA !important;color:#333;opacity:0.99;max-height:10px;overflow:hidden",
      "color:rgba(+0,0,0,0.5);background-color:rgb(1,2,3);text-indent:-100px;margin-left:-499.9px",
      "display:block;visibility:visible;height:0;top:-20em;font-size:.5em;color:black",
  };
  for (int round = 0; h.size() < (5u << 20); ++round) {
    for (int depth = 0; depth < 1'000; ++depth) {
      const std::string n = std::to_string((round * 1'000 + depth) % 4'000);
      h += "<div class=\"x y h" + n + "\" style=\"" + kStyles[depth % 4] + "\" bgcolor=\"#ffffff\" color=\"white\">" +
           "w&amp;&#x41;&nbsp;";
    }
    for (int depth = 0; depth < 1'000; ++depth) h += "</div>";
  }
  return h;
}

std::string nested_divs() {
  std::string h;
  while (h.size() < (5u << 20)) h += "<div>";
  return h + "x";
}

void run_visible(benchmark::State& state, const std::string& html) {
  for (auto _ : state) benchmark::DoNotOptimize(velmio::visible::visible_text(html));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
  state.counters["input_kB"] = static_cast<double>(html.size()) / 1024;
}

void run_gumbo(benchmark::State& state, const std::string& html) {
  const GumboOptions& options = velmio::parse::gumbo_defaults();
  for (auto _ : state) {
    GumboOutput* out = gumbo_parse_with_options(&options, html.data(), html.size());
    benchmark::DoNotOptimize(out);
    gumbo_destroy_output(&options, out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
  state.counters["input_kB"] = static_cast<double>(html.size()) / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  static const std::string kNewsletter = newsletter(), kWorst = worst_case(), kNested = nested_divs();
  benchmark::RegisterBenchmark("visible_text/newsletter", run_visible, kNewsletter)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("gumbo_tree/newsletter", run_gumbo, kNewsletter)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("visible_text/worst", run_visible, kWorst)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("gumbo_tree/worst", run_gumbo, kWorst)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("visible_text/nested_divs", run_visible, kNested)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
