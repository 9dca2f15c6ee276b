// The markup label with 8 to 128 KB of a notice's usual markup: setting the
// text (line breaks, then the markup parsed into a plain text and its tagged
// ranges); laying it out and drawing it the first time after it was set, in
// a label of a screen's size (the goal: 128 KB under 50 ms on one core, the
// cost linear in the text); and drawing it again unchanged. Run it on one
// core (taskset -c N).
#include "graphics/Context.h"
#include "graphics/TextMeasurer.h"
#include "widgets/markup-label/MarkupLabel.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace {

// One notice: paragraphs, fonts, colours, underlines, links, entities and line breaks.
const std::string kNotice = "<p align=center><font size=22 color='#1F4E99'>家长会通知 Notice</font></p>"
                            "<br>请各位家长于<b>周五下午三点</b>到校参加家长会，<font color=red>请勿迟到</font>。<br>"
                            "<u color='#00AA00'>议程</u>见 <a href=http://example.test/agenda><font color=blue>"
                            "<u>这里</u></font></a>，报名请点 <a href=http://example.test/join><font color=blue>"
                            "<uu>报名表</uu></font></a>。 Grades &lt;A&gt; and &lt;B&gt; <i>first</i>.<br>";

const tov::ui::Rect kScreen{{0, 0}, {280, 400}};

std::string markupOf(std::size_t bytes)
{
    std::string out;
    while (out.size() < bytes)
        out += kNotice;
    return out;
}

double threadCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// A label of the screen's size that has drawn once: the fonts are found and
// loaded once per process, not per text.
tov::fd::Ref<tov::MarkupLabel> drawnLabel(tov::gfx::BitmapContext& context)
{
    auto label = tov::fd::make<tov::MarkupLabel>(kScreen);
    label->setText(kNotice);
    label->layoutIfNeeded();
    label->drawRect(kScreen, context);
    return label;
}

void BM_MarkupLabelSetText(benchmark::State& state)
{
    const std::string markup = markupOf(std::size_t(state.range(0)) * 1024);
    auto label = tov::fd::make<tov::MarkupLabel>(kScreen);
    for (auto _ : state) {
        label->setText(markup);
        benchmark::DoNotOptimize(label->plainText().data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(markup.size()));
    state.counters["components"] = double(label->textComponents().size());
}
BENCHMARK(BM_MarkupLabelSetText)->Arg(8)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond);

// The first drawing after the text was set: the attributed text, the layout,
// the link buttons and the drawing. The measurer's own cache is emptied
// first, so that nothing is laid out beforehand.
void BM_MarkupLabelLayOutAndDraw(benchmark::State& state)
{
    const std::size_t kilobytes = std::size_t(state.range(0));
    const std::string markup = markupOf(kilobytes * 1024);
    tov::gfx::BitmapContext context(kScreen.size, tov::gfx::Opacity::Opaque, 2);
    auto label = drawnLabel(context);
    double milliseconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        label->setText(markup);
        tov::gfx::TextMeasurer::current().purge();
        state.ResumeTiming();
        const double start = threadCpuMilliseconds();
        benchmark::DoNotOptimize(label->optimumSize());
        label->layoutIfNeeded();
        label->drawRect(kScreen, context);
        milliseconds += threadCpuMilliseconds() - start;
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(markup.size()));
    state.SetComplexityN(std::int64_t(markup.size()));
    const double each = milliseconds / double(state.iterations());
    state.counters["ms_per_100KB"] = each * 100 * 1024 / double(markup.size());
    if (kilobytes != 128)
        return;
    char line[160];
    std::snprintf(line, sizeof line, "128 KB laid out and drawn: %.1f ms of CPU; goal: under 50 ms on one core: %s",
                  each, each < 50 ? "met" : "NOT MET");
    state.SetLabel(line);
}
BENCHMARK(BM_MarkupLabelLayOutAndDraw)
    ->Arg(32)
    ->Arg(64)
    ->Arg(128)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// Markup of one shape, repeated to the size asked.
enum class Shape { OneParagraph, ManyParagraphs, PlainChinese, NestedFonts };

// Fonts nested 200 deep, each with a word of its own before the next opens
// and after it closes.
std::string nestedFonts()
{
    std::string out;
    for (int depth = 0; depth < 200; ++depth)
        out += "<font size=" + std::to_string(12 + depth % 9) + " color=" + (depth % 2 ? "red" : "blue") + ">字" +
               std::to_string(depth);
    for (int depth = 0; depth < 200; ++depth)
        out += "</font>词";
    return out;
}

std::string shapeOf(Shape shape, std::size_t bytes)
{
    std::string out;
    switch (shape) {
    case Shape::OneParagraph: {
        // No paragraph and no line break: one paragraph of tags.
        const std::string piece = "<b>粗体</b>和<i>italic</i> <font color=red size=18>红字</font>，";
        while (out.size() < bytes)
            out += piece;
        return out;
    }
    case Shape::ManyParagraphs: return markupOf(bytes);
    case Shape::PlainChinese: {
        out = "<b>通知</b>";
        const std::string piece = "请各位家长于周五下午三点到校参加家长会，请勿迟到。会后各班老师在教室与家长交流。";
        while (out.size() < bytes)
            out += piece;
        return out;
    }
    case Shape::NestedFonts: {
        const std::string block = nestedFonts();
        while (out.size() < bytes)
            out += block;
        return out;
    }
    }
    return out;
}

// Thread CPU time of the first layout and drawing after the text was set, or
// of the first optimum size: each from an empty layout cache.
enum class Measured { LayOutAndDraw, OptimumSize };

void firstPass(benchmark::State& state, Shape shape, Measured measured)
{
    const std::size_t kilobytes = std::size_t(state.range(0));
    const std::string markup = shapeOf(shape, kilobytes * 1024);
    tov::gfx::BitmapContext context(kScreen.size, tov::gfx::Opacity::Opaque, 2);
    auto label = drawnLabel(context);
    double milliseconds = 0;
    for (auto _ : state) {
        label->setText(markup);
        tov::gfx::TextMeasurer::current().purge();
        const double start = threadCpuMilliseconds();
        if (measured == Measured::OptimumSize) {
            benchmark::DoNotOptimize(label->optimumSize());
        } else {
            label->layoutIfNeeded();
            label->drawRect(kScreen, context);
        }
        const double spent = threadCpuMilliseconds() - start;
        milliseconds += spent;
        state.SetIterationTime(spent / 1e3);
    }
    state.SetComplexityN(std::int64_t(markup.size()));
    const double each = milliseconds / double(state.iterations());
    state.counters["ms_per_100KB"] = each * 100 * 1024 / double(markup.size());
    if (kilobytes == 128)
        state.SetLabel(each < 50 ? "goal (under 50 ms on one core): met" : "goal (under 50 ms on one core): NOT MET");
}

void BM_MarkupLabelFirstDraw(benchmark::State& state, Shape shape)
{
    firstPass(state, shape, Measured::LayOutAndDraw);
}

void BM_MarkupLabelFirstOptimumSize(benchmark::State& state, Shape shape)
{
    firstPass(state, shape, Measured::OptimumSize);
}

#define TOV_MARKUP_SHAPE(function, name, shape)                                                                        \
    BENCHMARK_CAPTURE(function, name, shape)                                                                           \
        ->Arg(8)                                                                                                       \
        ->Arg(32)                                                                                                      \
        ->Arg(64)                                                                                                      \
        ->Arg(128)                                                                                                     \
        ->UseManualTime()                                                                                              \
        ->Unit(benchmark::kMillisecond)                                                                                \
        ->Complexity(benchmark::oN)
TOV_MARKUP_SHAPE(BM_MarkupLabelFirstDraw, one_paragraph, Shape::OneParagraph);
TOV_MARKUP_SHAPE(BM_MarkupLabelFirstDraw, many_paragraphs, Shape::ManyParagraphs);
TOV_MARKUP_SHAPE(BM_MarkupLabelFirstDraw, plain_chinese, Shape::PlainChinese);
TOV_MARKUP_SHAPE(BM_MarkupLabelFirstDraw, nested_fonts, Shape::NestedFonts);
TOV_MARKUP_SHAPE(BM_MarkupLabelFirstOptimumSize, one_paragraph, Shape::OneParagraph);
TOV_MARKUP_SHAPE(BM_MarkupLabelFirstOptimumSize, many_paragraphs, Shape::ManyParagraphs);
TOV_MARKUP_SHAPE(BM_MarkupLabelFirstOptimumSize, plain_chinese, Shape::PlainChinese);
TOV_MARKUP_SHAPE(BM_MarkupLabelFirstOptimumSize, nested_fonts, Shape::NestedFonts);

// Drawing again with nothing changed: the layout is the one made before.
void BM_MarkupLabelRedraw(benchmark::State& state)
{
    const std::string markup = markupOf(std::size_t(state.range(0)) * 1024);
    auto label = tov::fd::make<tov::MarkupLabel>(kScreen);
    tov::gfx::BitmapContext context(kScreen.size, tov::gfx::Opacity::Opaque, 2);
    label->setText(markup);
    label->layoutIfNeeded();
    for (auto _ : state) {
        label->drawRect(kScreen, context);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MarkupLabelRedraw)->Arg(128)->Unit(benchmark::kMillisecond);

} // namespace
