// The plug-in kit on its own: value conversion, registered methods and properties, the browser
// host's queue and page events.
#include "test_plugin_fakes.h"

#include <firebreath/FactoryBase.h>
#include <firebreath/JSAPIAuto.h>
#include <firebreath/PluginCore.h>
#include <firebreath/PluginEvents.h>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace FB {
// The kit's factory takes its plug-in name and MIME types from this identity. The MIME text is a
// list of type:extensions:description entries, each ended by ';'. KitFactory checks that the first
// entry's type becomes the default type and that each description is found by its type.
const PluginIdentity& getPluginIdentity()
{
    static const PluginIdentity identity = {"Kit test", "application/x-kit-test::Kit test viewer;text/x-other:oth:Other thing;"};
    return identity;
}
} // namespace FB

namespace {

using FB::variant;

std::string describe(const variant& v)
{
    return v.typeName() + " " + (v.type() <= variant::String ? v.convert_cast<std::string>() : std::string("object"));
}

// ---------------------------------------------------------------------------------------------
// Conversion

struct ToTextCase
{
    const char* name;
    variant value;
    std::string text;
};

// Undefined and null both become empty text, and integral doubles lose their ".0". 0.1 must come
// out as "0.1" and not as a longer expansion. The zero-byte case builds both sides with an
// explicit length of 3, so the conversion has to keep bytes after the zero.
TEST(KitVariant, ConvertsToText)
{
    const ToTextCase cases[] = {
        {"undefined is empty", variant(), ""},
        {"null is empty", variant(FB::FBNull()), ""},
        {"true", variant(true), "true"},
        {"integer", variant(5), "5"},
        {"negative integer", variant(-5), "-5"},
        {"integral double has no fraction", variant(5.0), "5"},
        {"fraction keeps its digits", variant(2.5), "2.5"},
        {"shortest text that reads back", variant(0.1), "0.1"},
        {"text unchanged", variant("wall[123]"), "wall[123]"},
        {"text with zero byte", variant(std::string("a\0b", 3)), std::string("a\0b", 3)},
    };
    // Each case streams its name, so a failing row says which conversion broke instead of only
    // showing the values.
    for (const ToTextCase& c : cases)
        EXPECT_EQ(c.value.convert_cast<std::string>(), c.text) << c.name;
}

struct ToNumberCase
{
    const char* name;
    variant value;
    double number;
};

// Text is read as a number after surrounding blanks are dropped, and exponent form is accepted, so
// "1e3" gives 1000. Undefined reads as 0 and true as 1.
TEST(KitVariant, ConvertsToNumbers)
{
    const ToNumberCase cases[] = {
        {"undefined is 0", variant(), 0},
        {"bool", variant(true), 1},
        {"integer", variant(7), 7},
        {"double", variant(2.75), 2.75},
        {"text", variant("42"), 42},
        {"text with blanks", variant("  -3.5 "), -3.5},
        {"text in exponent form", variant("1e3"), 1000},
    };
    for (const ToNumberCase& c : cases)
        EXPECT_DOUBLE_EQ(c.value.convert_cast<double>(), c.number) << c.name;

    // Conversion to int truncates toward zero: 2.9 gives 2, -2.9 gives -2 and "7.5" gives 7.
    // 2147483647.0 is the largest value that still fits; 3e9 in RefusesWhatDoesNotConvert lies
    // above it and throws.
    const ToNumberCase integers[] = {
        {"fraction dropped", variant(2.9), 2},
        {"negative fraction dropped toward zero", variant(-2.9), -2},
        {"text with fraction", variant("7.5"), 7},
        {"largest int", variant(2147483647.0), 2147483647.0},
    };
    // The expected number is cast to int the same way, so 2.9 in the table compares against 2.
    for (const ToNumberCase& c : integers)
        EXPECT_EQ(c.value.convert_cast<int>(), static_cast<int>(c.number)) << c.name;
}

// The text "TRUE" is true despite its capitals, while "false", "0" and empty text are false. The
// numeric text "2" is true like the number 2, and 0.5 is true because it is nonzero.
TEST(KitVariant, ConvertsToBool)
{
    const struct
    {
        const char* name;
        variant value;
        bool expected;
    } cases[] = {
        {"undefined", variant(), false},      {"zero", variant(0), false},
        {"one", variant(1), true},            {"double", variant(0.5), true},
        {"text true", variant("TRUE"), true}, {"text false", variant("false"), false},
        {"text 0", variant("0"), false},      {"empty text", variant(""), false},
        {"text number", variant("2"), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.convert_cast<bool>(), c.expected) << c.name;
}

// Every row must throw bad_variant_cast rather than yield 0 or a partial parse. "12px" is not read
// as 12, "nan" is refused, 3e9 is out of int range, -1 cannot become unsigned, and a page object
// converts neither to nor from plain values.
TEST(KitVariant, RefusesWhatDoesNotConvert)
{
    // A null host is enough here, because the object is only wrapped in variants and none of its
    // methods are called.
    std::shared_ptr<FB::JSObject> object = std::make_shared<FakePageObject>(FB::BrowserHostPtr());
    const struct
    {
        const char* name;
        std::function<void()> convert;
    } cases[] = {
        {"text that is no number to int", [] { variant("abc").convert_cast<int>(); }},
        {"text with trailing letters to double", [] { variant("12px").convert_cast<double>(); }},
        {"empty text to double", [] { variant("").convert_cast<double>(); }},
        {"nan text to double", [] { variant("nan").convert_cast<double>(); }},
        {"word to bool", [] { variant("maybe").convert_cast<bool>(); }},
        {"number too large for int", [] { variant(3e9).convert_cast<int>(); }},
        {"negative to unsigned", [] { variant(-1).convert_cast<unsigned int>(); }},
        {"infinity to int", [] { variant(INFINITY).convert_cast<int>(); }},
        {"page object to int", [object] { variant(object).convert_cast<int>(); }},
        {"page object to text", [object] { variant(object).convert_cast<std::string>(); }},
        {"text to page object", [] { variant("x").convert_cast<FB::JSObjectPtr>(); }},
    };
    for (const auto& c : cases)
        EXPECT_THROW(c.convert(), FB::bad_variant_cast) << c.name;
}

// Unsigned and long long values that fit an int keep the Integer type. 4000000000 and -3000000000
// lie outside int, so they are stored as Double. Their text stays "4000000000", with no exponent
// and no fraction.
TEST(KitVariant, LargeIntegersTravelAsDoubles)
{
    EXPECT_EQ(variant(5u).type(), variant::Integer);
    EXPECT_EQ(variant(4000000000u).type(), variant::Double);
    EXPECT_EQ(variant(static_cast<long long>(-3000000000LL)).type(), variant::Double);
    EXPECT_EQ(variant(4000000000u).convert_cast<std::string>(), "4000000000");
}

// ---------------------------------------------------------------------------------------------
// Registered methods and properties

class Recorder : public FB::JSAPIAuto
{
public:
    // Registers four methods and two properties. "fixed" gets no setter, so it is read-only, as
    // the Properties test checks at the write of "2.0". Every method adds to calls, so a test can
    // tell whether an Invoke reached the method or failed before it.
    Recorder()
    {
        registerMethod("text", FB::make_method(this, &Recorder::text));
        registerMethod("pair", FB::make_method(this, &Recorder::pair));
        registerMethod("nothing", FB::make_method(this, &Recorder::nothing));
        registerMethod("raw", FB::make_method(this, &Recorder::raw));
        // The setter takes std::string, so any value written to "name" is converted to text first;
        // a 5 reads back as "5".
        registerProperty("name", FB::make_property(this, &Recorder::getName), FB::make_setter(this, &Recorder::setName));
        registerProperty("fixed", FB::make_property(this, &Recorder::getFixed));
    }

    std::string text(const std::string& s)
    {
        ++calls;
        return "<" + s + ">";
    }
    double pair(int a, double b)
    {
        ++calls;
        return a + b;
    }
    void nothing() { ++calls; }
    // Takes a variant, so its argument arrives without any conversion, and null passes through as
    // null.
    variant raw(const variant& v)
    {
        ++calls;
        return v;
    }
    std::string getName() const { return name; }
    void setName(const std::string& n) { name = n; }
    std::string getFixed() const { return "1.0.0.0"; }

    int calls = 0;
    std::string name;
};

// Returns the message of a script_error, or "(no error)" when f returns normally. Other
// exceptions, such as bad_variant_cast, are not caught and propagate to the caller, which is why
// the tests check those with EXPECT_THROW.
std::string errorOf(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const FB::script_error& e)
    {
        return e.what();
    }
    return "(no error)";
}

// A missing argument arrives as undefined and converts to empty text, giving "<>". "nothing",
// which takes no parameters, accepts three extras, while "text" and "pair" refuse a single extra
// with a script error that names the expected count.
TEST(KitMethods, CountAndConvertArguments)
{
    std::shared_ptr<Recorder> api = std::make_shared<Recorder>();
    EXPECT_EQ(api->Invoke("text", {variant("a")}), variant("<a>"));
    EXPECT_EQ(api->Invoke("text", {variant(5)}), variant("<5>")) << "a number where a text is expected converts";
    EXPECT_EQ(api->Invoke("text", {}), variant("<>")) << "a missing argument is undefined, converted";
    // "2" converts to the int 2 and is added to 0.5, giving 2.5.
    EXPECT_EQ(api->Invoke("pair", {variant("2"), variant(0.5)}), variant(2.5));
    EXPECT_EQ(api->Invoke("nothing", {variant(1), variant(2), variant(3)}), variant()) << "extras ignored";
    EXPECT_EQ(api->Invoke("raw", {variant(FB::FBNull())}), variant(FB::FBNull())) << "variant passes unchanged";
    // Six Invokes so far, and each one reached its method.
    EXPECT_EQ(api->calls, 6);

    EXPECT_EQ(errorOf([&] { api->Invoke("text", {variant("a"), variant("b")}); }), "Too many arguments, expected 1.");
    EXPECT_EQ(errorOf([&] { api->Invoke("pair", {variant(1), variant(2), variant(3)}); }),
              "Too many arguments, expected 2.");
    // A failed conversion of either argument throws before the method body runs, so calls stays at
    // 6.
    EXPECT_THROW(api->Invoke("pair", {variant(1), variant("x")}), FB::bad_variant_cast);
    EXPECT_THROW(api->Invoke("pair", {variant("x"), variant(1)}), FB::bad_variant_cast);
    EXPECT_EQ(api->calls, 6) << "a call whose arguments fail runs nothing";
    // A name that was never registered throws invalid_member instead of returning undefined.
    EXPECT_THROW(api->Invoke("missing", {}), FB::invalid_member);
}

// "valid" and toString are answered by the kit itself, without any registration in Recorder. After
// invalidate, both calls and property reads throw object_invalidated.
TEST(KitMethods, Properties)
{
    std::shared_ptr<Recorder> api = std::make_shared<Recorder>();
    api->SetProperty("name", variant(5));
    EXPECT_EQ(api->GetProperty("name"), variant("5")) << "a number written to a text property reads back as text";
    api->SetProperty("fixed", variant("2.0"));
    EXPECT_EQ(api->GetProperty("fixed"), variant("1.0.0.0")) << "a read-only property ignores writes";
    EXPECT_THROW(api->GetProperty("unknown"), FB::invalid_member);
    EXPECT_EQ(api->GetProperty("valid"), variant(true));
    EXPECT_EQ(api->Invoke("toString", {}), variant("<JSAPI-Auto Javascript Object>"));

    api->invalidate();
    EXPECT_THROW(api->Invoke("text", {variant("a")}), FB::object_invalidated);
    EXPECT_THROW(api->GetProperty("name"), FB::object_invalidated);
}

// ---------------------------------------------------------------------------------------------
// The browser host's queue

TEST(KitHost, LogTextsReachTheConsoleAsArgumentsOnTheBrowserThread)
{
    // The tricky text holds quotes, a closing parenthesis and a newline, so it would break or run
    // as code if it were pasted into script source. The test expects it to reach console.log
    // unchanged, as its one argument, and expects nothing to be evaluated.
    std::shared_ptr<FakeBrowserHost> host = FakeBrowserHost::create();
    const std::string tricky = "a'); evil(\"x\"); ('\nnext line";
    std::thread other([&] { host->htmlLog(tricky); });
    other.join();
    host->htmlLog("from the browser thread");
    EXPECT_TRUE(host->takeConsoleLines().empty()) << "nothing runs before the browser drains its queue";
    // Two queued log calls lead to a single requestQueueDrain; the log after the drain asks again,
    // which makes the count 2.
    EXPECT_EQ(host->drainRequests(), 1) << "one hand-over for a batch of queued calls";

    host->drain();
    EXPECT_EQ(host->takeConsoleLines(), (std::vector<std::string>{tricky, "from the browser thread"}));
    EXPECT_TRUE(host->evaluated.empty()) << "log texts are never evaluated as script";

    host->htmlLog("again");
    EXPECT_EQ(host->drainRequests(), 2);
}

// After shutdown the queue is empty and ScheduleOnMainThread returns false. Logs and evaluations
// made afterwards leave no trace, even once the queue is drained.
TEST(KitHost, ShutdownDropsQueuedAndLaterCalls)
{
    std::shared_ptr<FakeBrowserHost> host = FakeBrowserHost::create();
    int ran = 0;
    host->htmlLog("queued before shutdown");
    EXPECT_TRUE(host->ScheduleOnMainThread([&] { ++ran; }));
    host->shutdown();
    EXPECT_EQ(host->queuedCalls(), 0u);
    EXPECT_FALSE(host->ScheduleOnMainThread([&] { ++ran; }));
    host->htmlLog("after shutdown");
    host->evaluateJavaScript("getAttr('1')");
    host->drain();
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(host->takeConsoleLines().empty());
    EXPECT_TRUE(host->evaluated.empty());
}

// The first queued call shuts the host down, and the drain then stops before it runs the second.
TEST(KitHost, QueuedCallThatShutsTheHostDownStopsTheRest)
{
    std::shared_ptr<FakeBrowserHost> host = FakeBrowserHost::create();
    int ran = 0;
    host->ScheduleOnMainThread([&] { host->shutdown(); });
    host->ScheduleOnMainThread([&] { ++ran; });
    host->drain();
    EXPECT_EQ(ran, 0);
}

// On the browser thread, which is the test's thread here, evaluation happens at once. From another
// thread it waits in the queue until drain.
TEST(KitHost, EvaluationOffTheBrowserThreadIsQueued)
{
    std::shared_ptr<FakeBrowserHost> host = FakeBrowserHost::create();
    host->evaluateJavaScript("now()");
    EXPECT_EQ(host->evaluated, std::vector<std::string>{"now()"});
    std::thread other([&] { host->evaluateJavaScript("later()"); });
    other.join();
    EXPECT_EQ(host->evaluated.size(), 1u);
    host->drain();
    EXPECT_EQ(host->evaluated, (std::vector<std::string>{"now()", "later()"}));
}

// ---------------------------------------------------------------------------------------------
// Page events

TEST(KitEvents, FiredEventsAreQueuedForTheBrowserThread)
{
    // The same listener is added twice, and a separate property handler is set for the same event.
    std::shared_ptr<FakeBrowserHost> host = FakeBrowserHost::create();
    std::shared_ptr<Recorder> api = std::make_shared<Recorder>();
    std::shared_ptr<FakePageObject> listener = std::make_shared<FakePageObject>(host);
    std::shared_ptr<FakePageObject> property = std::make_shared<FakePageObject>(host);
    api->addEventHandler("onecho", listener);
    api->addEventHandler("onecho", listener);
    api->setPropertyHandler("onecho", property);

    // Even on the browser thread, firing only queues; nothing is delivered until drain.
    api->FireJSEvent("onecho", {variant("hi"), variant(0)});
    EXPECT_TRUE(listener->calls.empty()) << "firing on the browser thread still only queues";
    std::thread other([&] { api->FireJSEvent("onecho", {variant("there"), variant(1)}); });
    other.join();
    // "onother" has no handler, so the listener sees only the two onecho events.
    api->FireJSEvent("onother", {variant(1)});

    host->drain();
    const std::vector<FakePageObject::Call> calls = listener->takeCalls();
    ASSERT_EQ(calls.size(), 2u) << "a handler added twice is called once per event";
    EXPECT_EQ(calls[0].args, (FB::VariantList{variant("hi"), variant(0)}));
    EXPECT_EQ(calls[1].args, (FB::VariantList{variant("there"), variant(1)}));
    EXPECT_EQ(calls[1].thread, std::this_thread::get_id()) << "handlers run on the browser thread";
    // An empty call name means the handler object was invoked as a function, not through a named
    // method.
    EXPECT_EQ(calls[1].name, "") << "the handler is called as a function";
    EXPECT_EQ(property->takeCalls().size(), 2u);

    // After removal, and after the property handler is replaced by a null pointer, a fired event
    // reaches neither object.
    api->removeEventHandler("onecho", listener);
    api->setPropertyHandler("onecho", FB::JSObjectPtr());
    api->FireJSEvent("onecho", {variant("gone")});
    host->drain();
    EXPECT_TRUE(listener->takeCalls().empty());
    EXPECT_TRUE(property->takeCalls().empty());
}

// Putting "onecho" in the window's methods makes HasMethod true for it. Until setEventHost links
// the object to the host, firing reaches no page at all.
TEST(KitEvents, ThePagesOwnFunctionOfTheEventsNameIsCalledToo)
{
    std::shared_ptr<FakeBrowserHost> host = FakeBrowserHost::create();
    host->window->methods.insert("onecho");
    std::shared_ptr<Recorder> api = std::make_shared<Recorder>();
    api->FireJSEvent("onecho", {variant("lost")});
    host->drain();
    EXPECT_TRUE(host->window->takeCalls().empty()) << "an object that never reached a page fires nowhere";

    api->setEventHost(host);
    api->FireJSEvent("onecho", {variant("m"), variant(0)});
    // "onfired" is not among the window's methods, so only the onecho call is expected.
    api->FireJSEvent("onfired", {variant(1)});
    EXPECT_TRUE(host->window->calls.empty());
    host->drain();
    const std::vector<FakePageObject::Call> calls = host->window->takeCalls();
    ASSERT_EQ(calls.size(), 1u) << "only functions the page defines are called";
    EXPECT_EQ(calls[0].name, "onecho");
    EXPECT_EQ(calls[0].args, (FB::VariantList{variant("m"), variant(0)}));
}

// The event fired before shutdown is dropped with the queue, and the one fired after it is never
// queued.
TEST(KitEvents, NothingIsDeliveredAfterShutdown)
{
    std::shared_ptr<FakeBrowserHost> host = FakeBrowserHost::create();
    std::shared_ptr<Recorder> api = std::make_shared<Recorder>();
    std::shared_ptr<FakePageObject> listener = std::make_shared<FakePageObject>(host);
    api->addEventHandler("onfired", listener);
    api->FireJSEvent("onfired", {variant(1)});
    host->shutdown();
    api->FireJSEvent("onfired", {variant(2)});
    host->drain();
    EXPECT_TRUE(listener->takeCalls().empty());
}

// ---------------------------------------------------------------------------------------------
// Plug-in base and factory

class WindowRecorder : public FB::PluginCore
{
public:
    // Counts the scripting objects it creates, so the test can see that the root object is made
    // once and then reused.
    FB::JSAPIPtr createJSAPI() override
    {
        ++apisMade;
        return std::make_shared<Recorder>();
    }
    // Records attach and detach events along with the source of every event. It returns false,
    // reporting each event as unhandled.
    bool HandleEvent(FB::PluginEvent* event, FB::PluginEventSource* source) override
    {
        if (dynamic_cast<FB::AttachedEvent*>(event))
            events.push_back("attached");
        else if (dynamic_cast<FB::DetachedEvent*>(event))
            events.push_back("detached");
        sources.push_back(source);
        return false;
    }
    std::vector<std::string> events;
    std::vector<FB::PluginEventSource*> sources;
    int apisMade = 0;
};

TEST(KitPlugin, WindowEventsAndOnloadCall)
{
    std::shared_ptr<FakeBrowserHost> host = FakeBrowserHost::create();
    std::shared_ptr<WindowRecorder> plugin = std::make_shared<WindowRecorder>();
    plugin->SetHost(host);
    // The onload parameter names a page function. setReady makes the root scripting object at
    // once, but calls the function only from the queue, with that object as its one argument.
    plugin->setParams({{"onload", variant("pluginLoaded")}});
    plugin->setReady();
    EXPECT_EQ(plugin->apisMade, 1) << "an onload parameter makes the scripting object when the plug-in is ready";
    EXPECT_TRUE(host->window->calls.empty()) << "the onload function is called later, from the queue";
    host->drain();
    const std::vector<FakePageObject::Call> calls = host->window->takeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "pluginLoaded");
    ASSERT_EQ(calls[0].args.size(), 1u);
    EXPECT_EQ(calls[0].args[0].convert_cast<FB::JSAPIPtr>(), plugin->getRootJSAPI());
    EXPECT_EQ(plugin->apisMade, 1) << "the root scripting object is cached";

    FB::PluginWindow window(0, 42, 0, 0);
    plugin->SetWindow(&window);
    // The second ClearWindow adds no second "detached" event, so events holds just one attach and
    // one detach.
    plugin->ClearWindow();
    plugin->ClearWindow();
    EXPECT_EQ(plugin->events, (std::vector<std::string>{"attached", "detached"}));
    EXPECT_EQ(plugin->sources, (std::vector<FB::PluginEventSource*>{&window, &window}));
}

// Returns a null plug-in, since only the descriptive methods of the factory are used.
struct TestFactory : FB::FactoryBase
{
    FB::PluginCorePtr createPlugin(const std::string&) override { return FB::PluginCorePtr(); }
};

// The plug-in name and default type come from getPluginIdentity. A type that is not listed,
// including empty text, gets "Unknown Description".
TEST(KitFactory, DescriptionComesFromTheMimeDescription)
{
    TestFactory factory;
    EXPECT_EQ(factory.getPluginName(), "Kit test");
    EXPECT_EQ(factory.getDefaultMimeType(), "application/x-kit-test");
    const struct
    {
        const char* type;
        const char* description;
    } cases[] = {
        {"application/x-kit-test", "Kit test viewer"},
        {"text/x-other", "Other thing"},
        {"text/html", "Unknown Description"},
        {"", "Unknown Description"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(factory.getPluginDescription(c.type), c.description) << c.type;
}

} // namespace
