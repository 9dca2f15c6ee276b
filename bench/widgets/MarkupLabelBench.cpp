// Setting a markup label's text (line breaks, then the markup parsed into
// a plain text and its tagged ranges) for texts of 8, 32 and 128 KB of a
// notice's usual markup.
#include "widgets/markup-label/MarkupLabel.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// One notice: paragraphs, fonts, colours, underlines, links, entities and line breaks.
const std::string kNotice = "<p align=center><font size=22 color='#1F4E99'>家长会通知 Notice</font></p>"
                            "<br>请各位家长于<b>周五下午三点</b>到校参加家长会，<font color=red>请勿迟到</font>。<br>"
                            "<u color='#00AA00'>议程</u>见 <a href=http://example.test/agenda><font color=blue>"
                            "<u>这里</u></font></a>，报名请点 <a href=http://example.test/join><font color=blue>"
                            "<uu>报名表</uu></font></a>。 Grades &lt;A&gt; and &lt;B&gt; <i>first</i>.<br>";

std::string markupOf(std::size_t bytes)
{
    std::string out;
    while (out.size() < bytes)
        out += kNotice;
    return out;
}

void BM_MarkupLabelSetText(benchmark::State& state)
{
    const std::string markup = markupOf(std::size_t(state.range(0)) * 1024);
    auto label = tov::fd::make<tov::MarkupLabel>(tov::ui::Rect{{0, 0}, {280, 400}});
    for (auto _ : state) {
        label->setText(markup);
        benchmark::DoNotOptimize(label->plainText().data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(markup.size()));
    state.counters["components"] = double(label->textComponents().size());
}
BENCHMARK(BM_MarkupLabelSetText)->Arg(8)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond);

} // namespace
