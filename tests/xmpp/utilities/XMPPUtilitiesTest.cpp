// The id tracker (with a stand-in stream and the virtual clock), the module
// base, the pointer list and the library's logging helper.
#include "dispatch/Clock.h"
#include "dispatch/Queue.h"
#include "support/log/LogCore.h"
#include "support/log/LogTestSupport.h"
#include "xmpp/ParseElement.h"
#include "xmpp/core/XMPPIQ.h"
#include "xmpp/core/XMPPJID.h"
#include "xmpp/core/XMPPMessage.h"
#include "xmpp/core/XMPPStreamInterface.h"
#include "xmpp/utilities/LoggerList.h"
#include "xmpp/utilities/XMPPIDTracker.h"
#include "xmpp/utilities/XMPPLogging.h"
#include "xmpp/utilities/XMPPModule.h"

#include <gtest/gtest.h>

namespace tov {
namespace {

// What the tracker and the module ask of a stream, recorded.
class StandInStream : public XMPPStreamInterface {
public:
    // The call is counted before anything is looked at, so a test can tell whether the tracker
    // asked at all. The verdict is the valid flag, but a null response or request is refused
    // whatever the flag says.
    bool isValidResponseElement(const fd::Ref<XMPPElement>& response, const fd::Ref<XMPPElement>& request) override
    {
        ++validations;
        return response && request && valid;
    }
    void addModuleDelegate(const fd::Ref<XMPPModule>& module, const fd::Ref<dispatch::Queue>& queue) override
    {
        calls.push_back("add " + module->moduleName() + " on " + queue->label());
        // Compares the queue this call runs on with the queue passed in, which shows whether
        // activation reaches the stream from the module's own queue. Labels are compared, not
        // queue objects, so two queues with one label would count as the same.
        onModuleQueue = dispatch::Queue::currentLabel() == queue->label();
    }
    void removeModuleDelegate(const XMPPModule& module, const fd::Ref<dispatch::Queue>& queue) override
    {
        calls.push_back("remove " + module.moduleName() + " on " + queue->label());
    }
    void registerModule(const fd::Ref<XMPPModule>& module) override { calls.push_back("register " + module->moduleName()); }
    void unregisterModule(const fd::Ref<XMPPModule>& module) override
    {
        calls.push_back("unregister " + module->moduleName());
    }

    bool valid = true;
    int validations = 0;
    bool onModuleQueue = false;
    // Calls are kept as text in order of arrival, so a comparison checks their order as well as
    // their content.
    std::vector<std::string> calls;
};

// Each logged record as "flag level context message" while alive.
class LogLines {
public:
    LogLines()
    {
        // The callback holds a bare this. The destructor body takes the logger off before the
        // members are destroyed, so mutex_ and lines_ still exist at that point.
        logger_->onMessage = [this](const LogMessage& m) {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::to_string(m.logFlag) + " " + std::to_string(m.logLevel) + " " +
                             std::to_string(m.logContext) + " " + m.logMsg);
        };
        LogCore::addLogger(logger_);
    }
    ~LogLines() { LogCore::removeLogger(logger_); }
    std::vector<std::string> lines()
    {
        // The flush comes before the lock because the message callback takes the same mutex. A
        // flush made while holding it could wait for a callback that cannot go on.
        LogCore::flushLog();
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    fd::Ref<testing::RecordingLogger> logger_ = fd::make<testing::RecordingLogger>();
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Collects what the tracker hands to a block. A null entry is what a time-out delivers, so tests
// look at the content as well as the count.
struct Handled {
    std::vector<fd::Ref<fd::Object>> objects;
    XMPPIDTracker::Block block()
    {
        // The block captures this, so the struct must stay in place for as long as a tracker entry
        // can still run the block.
        return [this](const fd::Ref<fd::Object>& object, XMPPTrackingInfo&) { objects.push_back(object); };
    }
};

// Members are built in the order written. The tracker is made from the stream and the queue, so it
// has to come after both.
struct TrackerFixture {
    fd::Ref<dispatch::Queue> queue = dispatch::Queue::serial("xmpp");
    fd::Ref<StandInStream> stream = fd::make<StandInStream>();
    fd::Ref<XMPPIDTracker> tracker = fd::make<XMPPIDTracker>(stream, queue);

    // Runs f on the tracker's queue and carries its result out through a local. The result type
    // must be default constructible and assignable. A callable that returns nothing goes through
    // run, since no variable of type void can be declared.
    template <class F> auto on(F&& f)
    {
        decltype(f()) result{};
        queue->sync([&] { result = f(); });
        return result;
    }
    template <class F> void run(F&& f) { queue->sync(std::forward<F>(f)); }
};

TEST(XMPPIDTracker, TimedOutEntryRunsOnceWithNoObjectAndIsRemoved)
{
    // Declared before the fixture, so the virtual clock is there when the tracker is made and is
    // destroyed after it.
    dispatch::VirtualClock clock;
    TrackerFixture f;
    Handled h;
    f.run([&] { f.tracker->addID("q1", h.block(), 5.0); });
    // The time-out of 5.0 is approached in two steps. At 4.9 the block has not run and the entry
    // still counts; the further 0.1 reaches the limit, the block gets a null object and the entry
    // is gone.
    clock.advance(4.9);
    EXPECT_TRUE(h.objects.empty());
    EXPECT_EQ(f.on([&] { return f.tracker->numberOfIDs(); }), 1u);
    clock.advance(0.1);
    ASSERT_EQ(h.objects.size(), 1u);
    EXPECT_FALSE(h.objects[0]);
    EXPECT_EQ(f.on([&] { return f.tracker->numberOfIDs(); }), 0u);
    // A late answer finds nothing: the handler ran once.
    EXPECT_FALSE(f.on([&] { return f.tracker->invokeForID("q1", fd::make<fd::Object>()); }));
    EXPECT_EQ(h.objects.size(), 1u);
}

TEST(XMPPIDTracker, ReplacingAnIdCancelsTheOldTimer)
{
    dispatch::VirtualClock clock;
    TrackerFixture f;
    Handled first, second;
    f.run([&] {
        f.tracker->addID("same", first.block(), 1.0);
        f.tracker->addID("same", second.block(), 3.0);
    });
    clock.advance(2.0);
    EXPECT_TRUE(first.objects.empty());
    EXPECT_TRUE(second.objects.empty());
    EXPECT_EQ(f.on([&] { return f.tracker->numberOfIDs(); }), 1u);
    clock.advance(1.0);
    EXPECT_EQ(second.objects.size(), 1u);
    EXPECT_TRUE(first.objects.empty());
}

TEST(XMPPIDTracker, AnswerInvokesCancelsAndRemoves)
{
    dispatch::VirtualClock clock;
    TrackerFixture f;
    Handled h;
    auto answer = fd::make<fd::Object>();
    f.run([&] { f.tracker->addID("q", h.block(), 2.0); });
    // An empty id and an unknown id both give false and leave the entry waiting, so the right id
    // still finds it afterwards.
    EXPECT_FALSE(f.on([&] { return f.tracker->invokeForID("", answer); }));
    EXPECT_FALSE(f.on([&] { return f.tracker->invokeForID("other", answer); }));
    EXPECT_TRUE(f.on([&] { return f.tracker->invokeForID("q", answer); }));
    // Moves well past the time-out of 2.0. A timer still alive after the answer would add a
    // second, null object here.
    clock.advance(5);
    ASSERT_EQ(h.objects.size(), 1u);
    EXPECT_EQ(h.objects[0], answer);
    EXPECT_EQ(f.on([&] { return f.tracker->numberOfIDs(); }), 0u);
    // No time-out: no timer at all.
    f.run([&] { f.tracker->addID("forever", h.block(), 0); });
    clock.advance(1000);
    EXPECT_EQ(f.on([&] { return f.tracker->numberOfIDs(); }), 1u);
}

TEST(XMPPIDTracker, ElementsWithoutIdAreNotTracked)
{
    TrackerFixture f;
    Handled h;
    auto noId = XMPPIQ::iqWithType("get");
    // An element without an id could not be matched to an answer, so adding it leaves the count at
    // 0.
    f.run([&] { f.tracker->addElement(noId, h.block(), 0); });
    EXPECT_EQ(f.on([&] { return f.tracker->numberOfIDs(); }), 0u);
    // An id that is present but empty is treated like a missing one, and null elements are
    // answered with false.
    auto response = XMPPIQ::iqFromElement(testing::parseElement("<iq type='result' id=''/>"));
    EXPECT_FALSE(f.on([&] { return f.tracker->invokeForElement(response, response); }));
    EXPECT_FALSE(f.on([&] { return f.tracker->invokeForElement(nullptr, nullptr); }));
}

TEST(XMPPIDTracker, ResponsesTheStreamRejectsAreLoggedAndLeftAlone)
{
    LogLines log;
    TrackerFixture f;
    Handled h;
    auto request = XMPPIQ::iqWithType("get", XMPPJID::jidWithString("server.example"), "r1");
    f.run([&] { f.tracker->addElement(request, h.block(), 0); });
    auto response = XMPPIQ::iqFromElement(testing::parseElement("<iq type='result' id='r1' from='evil.example'/>"));
    f.stream->valid = false;
    EXPECT_FALSE(f.on([&] { return f.tracker->invokeForElement(response, response); }));
    // A refused response must not use up the entry. The block has not run and the entry still
    // counts, so a proper answer can be delivered later.
    EXPECT_TRUE(h.objects.empty());
    EXPECT_EQ(f.on([&] { return f.tracker->numberOfIDs(); }), 1u);
    // The line starts with flag 1, level 3 and context 5222, in the order LogLines writes them.
    // Comparing the whole vector also shows that nothing else was logged.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"1 3 5222 XMPPIDTracker: Element with ID r1 cannot be validated."});

    // A message (not an iq) is not checked.
    auto message = XMPPMessage::messageFromElement(testing::parseElement("<message id='r1'/>"));
    int before = f.stream->validations;
    f.stream->valid = true;
    // The first argument is the one that gets validated, the second is what the block receives.
    // The first is an iq here, so the counter rises by one, while the object collected is the
    // message.
    EXPECT_TRUE(f.on([&] { return f.tracker->invokeForElement(response, message); }));
    EXPECT_EQ(f.stream->validations, before + 1);
    ASSERT_EQ(h.objects.size(), 1u);
    EXPECT_EQ(h.objects[0], message);
    // The successful call used up the entry, so the request is tracked again before the message is
    // tried as first argument. The counter then stays at before + 1.
    f.run([&] { f.tracker->addElement(request, h.block(), 0); });
    EXPECT_TRUE(f.on([&] { return f.tracker->invokeForElement(message, message); }));
    EXPECT_EQ(f.stream->validations, before + 1);
}

// A tracker made from a queue alone has no stream to ask. An iq of type error with the tracked id
// and a null object are enough to run the block.
TEST(XMPPIDTracker, WithoutStreamNothingIsValidated)
{
    auto queue = dispatch::Queue::serial("q");
    auto tracker = fd::make<XMPPIDTracker>(queue);
    Handled h;
    bool ok = false;
    queue->sync([&] {
        tracker->addElement(XMPPIQ::iqWithType("get", "x"), h.block(), 0);
        ok = tracker->invokeForElement(XMPPIQ::iqWithType("error", "x"), nullptr);
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(h.objects.size(), 1u);
}

// The target for entries made from an object and a member function. A null object is noted as a
// time-out, anything else as an answer, with the id read from the tracking info.
class Requester : public fd::Object {
public:
    void answered(const fd::Ref<fd::Object>& object, XMPPTrackingInfo& info)
    {
        answers.push_back(info.elementID() + (object ? " answered" : " timed out"));
    }
    std::vector<std::string> answers;
};

TEST(XMPPIDTracker, TargetSelectorEntriesAndRemoval)
{
    dispatch::VirtualClock clock;
    TrackerFixture f;
    auto requester = fd::make<Requester>();
    // Four entries with the same time-out go four ways: a is invoked at once, b is removed, c has
    // neither target nor method, and d is left to its timer. Just a and d leave a line; c expires
    // without a call.
    f.run([&] {
        f.tracker->addID("a", requester, &Requester::answered, 1.0);
        f.tracker->addID("b", requester, &Requester::answered, 1.0);
        f.tracker->addID("c", fd::Ref<Requester>(), nullptr, 1.0);
        f.tracker->addID("d", requester, &Requester::answered, 1.0);
        f.tracker->removeID("b");
        f.tracker->invokeForID("a", requester);
    });
    clock.advance(1.0);
    EXPECT_EQ(requester->answers, (std::vector<std::string>{"a answered", "d timed out"}));
    f.run([&] {
        f.tracker->addID("e", requester, &Requester::answered, 1.0);
        f.tracker->removeAllIDs();
    });
    // Entry e would have been due at 1.0. There are still two answers at 2.0, so removing all ids
    // also keeps their time-outs from being reported.
    clock.advance(2.0);
    EXPECT_EQ(requester->answers.size(), 2u);
    EXPECT_EQ(f.on([&] { return f.tracker->numberOfIDs(); }), 0u);
}

TEST(XMPPIDTracker, TrackedElementIsACopyOfTheRequest)
{
    TrackerFixture f;
    // The info object is made here, so the test can look at it after the tracker has filled in the
    // element and its id.
    auto info = fd::make<XMPPBasicTrackingInfo>(XMPPIDTracker::Block(), 0);
    auto request = XMPPIQ::iqWithType("set", "k");
    f.run([&] { f.tracker->addElement(request, info); });
    ASSERT_TRUE(info->element());
    // Different primitives under the two wrappers show that the request was copied. The cast that
    // follows shows that the copy is still an XMPPIQ.
    EXPECT_NE(info->element()->genericPtr(), request->genericPtr());
    EXPECT_TRUE(std::dynamic_pointer_cast<XMPPIQ>(info->element()));
    EXPECT_EQ(info->elementID(), "k");
}

// ---- modules ---------------------------------------------------------------------

class RosterModule : public XMPPModule {
public:
    using XMPPModule::XMPPModule;
    std::uint32_t delegates()
    {
        std::uint32_t n = 0;
        // Waiting is required because the block writes to a local through a reference. On a serial
        // queue this block also runs behind changes posted earlier without waiting, so the count
        // includes them.
        onModuleQueue([&] { n = multicastDelegate().count(); }, dispatch::Wait::Yes);
        return n;
    }
};

class ModuleListener : public XMPPModuleDelegate {};

TEST(XMPPModule, ActivatesOnOneStreamAtATime)
{
    auto module = fd::make<RosterModule>();
    // Without a given queue, the module makes one labelled with its own name, and that name is the
    // class name.
    EXPECT_EQ(module->moduleName(), "RosterModule");
    EXPECT_EQ(module->moduleQueue()->label(), "RosterModule");
    auto first = fd::make<StandInStream>();
    auto second = fd::make<StandInStream>();
    EXPECT_TRUE(module->activate(first));
    EXPECT_TRUE(first->onModuleQueue);
    // Activation adds the module as a delegate first and registers it second.
    EXPECT_EQ(first->calls, (std::vector<std::string>{"add RosterModule on RosterModule", "register RosterModule"}));
    // A module that is already attached refuses another stream, and the refused stream receives no
    // call.
    EXPECT_FALSE(module->activate(second));
    EXPECT_TRUE(second->calls.empty());
    EXPECT_EQ(module->xmppStream(), first);
    // Deactivation removes the delegate and then unregisters, which adds the third and fourth
    // calls. A second deactivation finds no stream and adds none.
    module->deactivate();
    EXPECT_FALSE(module->xmppStream());
    EXPECT_EQ(first->calls.size(), 4u);
    EXPECT_EQ(first->calls[2], "remove RosterModule on RosterModule");
    EXPECT_EQ(first->calls[3], "unregister RosterModule");
    module->deactivate();
    EXPECT_EQ(first->calls.size(), 4u);
    EXPECT_TRUE(module->activate(second));
    module->deactivate();
}

TEST(XMPPModule, GivenQueueAndDelegates)
{
    auto queue = dispatch::Queue::serial("given");
    auto module = fd::make<RosterModule>(queue);
    EXPECT_EQ(module->moduleQueue(), queue);
    auto listener = fd::make<ModuleListener>();
    auto q = dispatch::Queue::serial("listener");
    module->addDelegate(listener, q);
    // A delegate is a pair of listener and queue, so one listener on two queues counts twice.
    // Removing it with q takes out that pair and leaves the other.
    module->addDelegate(listener, dispatch::Queue::serial("other"));
    EXPECT_EQ(module->delegates(), 2u);
    module->removeDelegate(listener.get(), q);
    EXPECT_EQ(module->delegates(), 1u);
    module->addDelegate(listener, q);
    // A null queue stands for any queue, so both pairs go. The removal is posted without waiting,
    // and delegates() still sees it because its own block is queued behind it.
    module->removeDelegate(listener.get(), nullptr, dispatch::Wait::No);
    EXPECT_EQ(module->delegates(), 0u);
    module->addDelegate(listener, q);
    module->removeDelegate(listener.get());
    EXPECT_EQ(module->delegates(), 0u);
}

// ---- pointer list -------------------------------------------------------------------

TEST(LoggerList, AddRemoveAndEnumerate)
{
    LoggerList list;
    int a = 0, b = 0, c = 0;
    list.add(&a);
    list.add(&b);
    // Null is ignored and duplicates are kept, so five adds leave four entries: a, b, a, c.
    list.add(nullptr);
    list.add(&a);
    list.add(&c);
    EXPECT_EQ(list.count(), 4u);
    EXPECT_TRUE(list.contains(&b));
    // Takes out the first match alone. The list is now b, a, c, so a is still contained.
    list.remove(&a);
    EXPECT_EQ(list.count(), 3u);
    EXPECT_TRUE(list.contains(&a));
    std::vector<void*> forward(list.begin(), list.end());
    EXPECT_EQ(forward, (std::vector<void*>{&b, &a, &c}));
    auto reverse = list.reverseListEnumerator();
    EXPECT_EQ(reverse->numTotal(), 3u);
    EXPECT_EQ(reverse->nextElement(), &c);
    EXPECT_EQ(reverse->numLeft(), 2u);
    // The list becomes b, a, c, b, and removeAll drops both b entries, leaving a and c.
    list.add(&b);
    list.removeAll(&b);
    EXPECT_FALSE(list.contains(&b));
    // The enumerator keeps its snapshot.
    EXPECT_EQ(reverse->nextElement(), &a);
    EXPECT_EQ(reverse->nextElement(), &b);
    // Null marks the end. It cannot be mistaken for an entry, since add refuses null.
    EXPECT_EQ(reverse->nextElement(), nullptr);
    auto e = list.listEnumerator();
    EXPECT_EQ(e->nextElement(), &a);
    list.removeAllElements();
    EXPECT_EQ(list.count(), 0u);
    list.add(&c);
    // The emptied list takes new entries, and begin must lead to the new one rather than to a
    // freed one.
    EXPECT_EQ(*list.begin(), &c);
}

// If freeing one entry freed the next from inside its own destructor, 300000 linked entries would
// need as many nested calls and could exhaust the stack.
TEST(LoggerList, LongListsFreeWithoutRecursion)
{
    LoggerList list;
    int x = 0;
    for (int i = 0; i < 300000; ++i)
        list.add(&x);
    EXPECT_EQ(list.count(), 300000u);
    list.removeAll(&x);
    EXPECT_EQ(list.count(), 0u);
    // The second fill is left in the list, so the destructor has to free the full length as well.
    for (int i = 0; i < 300000; ++i)
        list.add(&x);
}

// ---- logging helper ----------------------------------------------------------------

TEST(XMPPLogging, ContextLevelFlagsAndFileName)
{
    LogLines log;
    XMPPLogError("%s: error %d", XMPP_THIS_FILE, 1);
    XMPPLogWarn("%s: warn", XMPP_THIS_FILE);
    XMPPLogInfo("info");
    XMPPLogVerbose("verbose");
    XMPPLogTrace("trace");
    // The flag doubles from call to call, 1, 2, 4, 8, 16, while level 3 and context 5222 stay the
    // same. XMPP_THIS_FILE supplies the file name without folder or extension.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"1 3 5222 XMPPUtilitiesTest: error 1", "2 3 5222 XMPPUtilitiesTest: warn",
                                              "4 3 5222 info", "8 3 5222 verbose", "16 3 5222 trace"}));
    EXPECT_EQ(xmppFileBaseName("/a/b/XMPPStream.cpp"), "XMPPStream");
}

} // namespace
} // namespace tov
