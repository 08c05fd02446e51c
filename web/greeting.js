// The greeting page: the client's commands as buttons. Each greeting carries
// the full payload; the page lists what is outstanding and, for each outcome,
// how long it took, what the C++ client would have written, and in words
// what happened. Its top line is the connection's state as it is now
// (connecting, connected, refused, server gone), and the buttons follow it.
(function()
{
"use strict";

const payloadSize = 60000000;
const delay = 5000;
// While the server is gone, the page looks for it again this often.
const retryInterval = 3000;

// Every greeting's payload. Nothing ever writes to it, so one block serves
// them all: a fresh one cost each greeting some 10 ms of page faults on top
// of the runtime's own copy of it into the request.
const payload = new Uint8Array(payloadSize);

// Settings as the C++ client's config.client has them, where they apply here;
// config.json may add or replace some ("properties").
const properties = [
    ["Ice.Default.EncodingVersion", "1.0"],
    ["Ice.Override.ConnectTimeout", "5000"],
    ["Ice.ACM.Client.Timeout", "10"],
    ["Ice.ACM.Client.Close", "3"],
    ["Ice.ACM.Client.Heartbeat", "0"],
    // The runtime sends a request in WebSocket messages of at most this
    // many bytes, and before each one waits, polling, until the browser has
    // passed the previous one on. A greeting goes as one message: with the
    // default 512 KiB, some 115 messages took about 1.7 times as long.
    ["Ice.TCP.SndSize", String(64 * 1024 * 1024)]
];

let communicator = null;
let hello = null;
let endpoint = "";
// The command that starts the session again, where the page's own web server
// ends with the server's session (config.json's "session", from ./run.sh --web).
let session = "";
let count = 0;
const outstanding = new Map();

const $ = id => document.getElementById(id);

// connecting: the page is reaching for the server; connected: a Demo::Hello
// answers; refused: the server answers but takes no calls from this page
// (or the object is no Demo::Hello); gone: nothing answers. Only a
// connected page greets or offers to stop the server.
let state = "connecting";

// The top line: text in words, and detail (the proxy string, as the C++
// client would print it) beneath it, smaller.
function setState(next, text, detail)
{
    state = next;
    const status = $("status");
    $("status-text").textContent = text;
    $("status-detail").textContent = detail || "";
    status.dataset.state = next;
    status.className = next === "refused" || next === "gone" ? "failed" : "";
    showButtons();
}

function showButtons()
{
    const connected = state === "connected";
    const stopping = [...outstanding.values()].some(g => g.kind === "shutdown");
    if(!connected || stopping)
    {
        $("question").hidden = true;
    }
    // While the shut-down question is open the buttons wait for its answer.
    const asking = !$("question").hidden;
    $("immediate").disabled = !connected || asking;
    $("delayed").disabled = !connected || asking;
    $("shutdown").disabled = !connected || stopping || asking;
}

function milliseconds(since)
{
    return Math.round(performance.now() - since);
}

function showOutstanding()
{
    const list = $("outstanding");
    list.textContent = "";
    if(outstanding.size === 0)
    {
        const li = document.createElement("li");
        li.className = "none";
        li.textContent = "none";
        list.appendChild(li);
    }
    for(const g of outstanding.values())
    {
        const li = document.createElement("li");
        li.className = "greeting";
        li.dataset.id = g.id;
        const state = g.call && g.kind !== "shutdown" ? (g.call.isSent() ? "sent, " : "sending, ") : "";
        li.textContent = "#" + g.id + " " + g.kind + ", " + state + (milliseconds(g.start) / 1000).toFixed(1) + " s so far";
        list.appendChild(li);
    }
}

// Where the server is, as a person would say it, from the proxy's first
// endpoint: "127.0.0.1, port 10002, over a WebSocket".
function where()
{
    const endpoints = hello.ice_getEndpoints();
    let info = endpoints.length ? endpoints[0].getInfo() : null;
    if(!info)
    {
        return endpoint;
    }
    const transport = info instanceof Ice.WSEndpointInfo ?
        (info.secure() ? "over a secure WebSocket (wss)" : "over a WebSocket") : (info.secure() ? "over TLS" : "over TCP");
    while(info && !(info instanceof Ice.IPEndpointInfo))
    {
        info = info.underlying;
    }
    return info ? info.host + ", port " + info.port + ", " + transport : endpoint;
}

// The proxy string, for the top line's detail.
function proxyDetail(more)
{
    return "proxy: " + hello.toString() + (more || "");
}

// The exception as the C++ client prints it: its type id, then what it says.
function printed(ex)
{
    if(ex instanceof Ice.Exception)
    {
        const detail = [];
        for(const key of Object.keys(ex))
        {
            const value = ex[key];
            if(key.charAt(0) !== "_" && value !== undefined && value !== "" && typeof value !== "object")
            {
                detail.push(key + ": " + value);
            }
        }
        return ex.ice_id() + (detail.length ? ":\n" + detail.join("\n") : "");
    }
    return String(ex);
}

function isA(ex, type)
{
    return typeof type === "function" && ex instanceof type;
}

// What a failed call means, in words. A request the server refuses for its
// size reaches the page only as a lost connection; whether the server still
// answers tells that apart from a server that is gone.
async function inWords(ex, what)
{
    if(isA(ex, Demo.RequestCanceledException))
    {
        return "cancelled at a stop: the server stopped before it answered";
    }
    if(isA(ex, Ice.ObjectNotExistException))
    {
        return "refused: the server takes no calls from pages of this origin (" + location.origin + "). " +
               "Greeting.Origins in the server's configuration lists the pages it admits: add " +
               location.origin + " there (server/config.server.web, for ./run.sh --web) and start the server again";
    }
    if(isA(ex, Ice.OperationNotExistException))
    {
        return "refused: on this endpoint only a caller with a client certificate may stop the server";
    }
    if(isA(ex, Ice.ConnectFailedException))
    {
        return "server gone: nothing answers at " + where();
    }
    if(isA(ex, Ice.ConnectionLostException) || isA(ex, Ice.SocketException))
    {
        if(what !== "greeting")
        {
            return "server gone: the connection was lost";
        }
        try
        {
            await hello.ice_ping();
        }
        catch(pingEx)
        {
            return "server gone: the connection was lost, and the server does not answer any more";
        }
        return "too large: the server closed the connection as the greeting's " +
               payloadSize.toLocaleString("en") + " bytes arrived, and still answers; " +
               "it takes no message larger than its Ice.MessageSizeMax";
    }
    if(isA(ex, Ice.TimeoutException) || isA(ex, Ice.ConnectionTimeoutException))
    {
        return "no answer: the server stopped answering in time";
    }
    if(isA(ex, Ice.CommunicatorDestroyedException))
    {
        return "abandoned: the page was closed";
    }
    return "failed: " + (ex instanceof Ice.Exception ? ex.ice_id() : String(ex));
}

function showOutcome(g, ok, lines, words)
{
    const li = document.createElement("li");
    li.className = "outcome " + (ok ? "answered" : "failed");
    li.dataset.id = g.id;
    li.dataset.kind = g.kind;
    li.dataset.ms = g.ms;
    const summary = document.createElement("div");
    summary.className = "summary";
    summary.textContent = "#" + g.id + " " + g.kind + ": " + (ok ? "answered" : "failed") + " after " + g.ms + " ms";
    li.appendChild(summary);
    if(words)
    {
        const w = document.createElement("div");
        w.className = "words";
        w.textContent = words;
        li.appendChild(w);
    }
    if(lines.length)
    {
        const pre = document.createElement("pre");
        pre.textContent = lines.join("\n");
        li.appendChild(pre);
    }
    $("outcomes").prepend(li);
}

// One call of the page's, listed as outstanding until it ends: invoke()
// starts it and returns its result. Resolves to its outcome: {ok, ms, words}.
// before and after: what the C++ client writes around the outcome, failed:
// what it writes before an exception.
async function track(kind, invoke, answered, before, after, failed)
{
    const g = {id: ++count, kind: kind, start: performance.now()};
    outstanding.set(g.id, g);
    showOutstanding();
    showButtons();
    const lines = before(g.id);
    let ok = true;
    let words = answered;
    try
    {
        g.call = invoke();
        await g.call;
    }
    catch(ex)
    {
        ok = false;
        lines.push(...failed, printed(ex));
        words = await inWords(ex, kind === "shutdown" ? "shutdown" : "greeting");
    }
    g.ms = milliseconds(g.start);
    lines.push(...after(g.id));
    outstanding.delete(g.id);
    showOutstanding();
    showOutcome(g, ok, lines, words);
    showButtons();
    if(!ok && /^server gone|^no answer/.test(words))
    {
        // The top line must not say "connected" beside an outcome that says gone.
        watch();
    }
    return {ok: ok, ms: g.ms, words: words};
}

const none = () => [];

function greet(delayed)
{
    if(!delayed)
    {
        return track("immediate", () => hello.sayHello(0, payload), "Hello World!", none, none, []);
    }
    // The C++ client's callback object is named by its address; here, by the greeting's number.
    return track("delayed", () => hello.sayHello(delay, payload), "Belated Hello World!",
                 id => ["AMI_Hello_sayHelloI ctor #" + id], id => ["AMI_Hello_sayHelloI dtor #" + id],
                 ["sayHello AMI call failed:"]);
}

function shutdown()
{
    return track("shutdown", () => hello.shutdown(),
                 "Shutting down...: the server stops, and cancels the greetings that wait", none, none, []);
}

// Like the client's start: is the object there, and a Demo::Hello? Then the
// connection is watched: when it closes (the server stopped, or closed it
// while idle, as it does after some seconds), the page checks again at once,
// on a new connection. While nothing answers, it checks every retryInterval.
async function check()
{
    // A check after a close is mostly over in a few milliseconds: the top
    // line says "connecting", and the buttons wait, only when it takes longer.
    // While the server is gone, the line says so until it answers again.
    const connecting = () => setState("connecting", "Connecting to the server at " + where() + "…", proxyDetail());
    const slow = state === "connected" || state === "refused" ? setTimeout(connecting, 500) : null;
    if(state === "connecting")
    {
        connecting();
    }
    try
    {
        await reach();
    }
    finally
    {
        clearTimeout(slow);
    }
}

async function reach()
{
    clearTimeout(retry);
    try
    {
        const checked = await Demo.HelloPrx.checkedCast(hello);
        watchConnection();
        if(checked)
        {
            // The page's origin too: it is what the server's origin list must name.
            setState("connected", "Connected to the server at " + where() + " (this page: " + location.origin + ").",
                     proxyDetail(", a ::Demo::Hello"));
        }
        else
        {
            setState("refused", "invalid proxy: the object at " + where() + " is not a ::Demo::Hello", proxyDetail());
        }
    }
    catch(ex)
    {
        const words = await inWords(ex, "check");
        const detail = proxyDetail(", " + printed(ex).split("\n")[0].replace(/:$/, ""));
        if(isA(ex, Ice.ObjectNotExistException))
        {
            watchConnection();
            setState("refused", words, detail);
        }
        else
        {
            // Under a session, the note below the buttons says how to start again.
            setState("gone", words + ". " + (session ? "The session that served this page has ended (see the note below)." :
                "The page looks for the server again every " + retryInterval / 1000 + " s."), detail);
            retry = setTimeout(watch, retryInterval);
        }
    }
}

let checking = false;
let again = false;
let retry = null;

// Checks the server, once at a time: a request while one runs makes it run again after.
async function watch()
{
    clearTimeout(retry);
    if(checking)
    {
        again = true;
        return;
    }
    checking = true;
    try
    {
        do
        {
            again = false;
            await check();
        }
        while(again);
    }
    finally
    {
        checking = false;
    }
}

async function watchConnection()
{
    try
    {
        const connection = await hello.ice_getConnection();
        // Called at once if it has already closed.
        connection.setCloseCallback(() => watch());
    }
    catch(ex)
    {
        watch();
    }
}

// The shutdown asks first, in the page: a bare key or a stray click never
// stops the server. The question's own default is to keep it running.
function askShutdown()
{
    if(state !== "connected" || $("shutdown").disabled)
    {
        return;
    }
    $("question").hidden = false;
    showButtons();
    $("keep").focus();
}

function closeQuestion()
{
    $("question").hidden = true;
    showButtons();
}

async function start()
{
    const response = await fetch("config.json", {cache: "no-store"});
    const config = await response.json();
    const initData = new Ice.InitializationData();
    initData.properties = Ice.createProperties();
    for(const [name, value] of properties.concat(Object.entries(config.properties || {})))
    {
        initData.properties.setProperty(name, value);
    }
    communicator = Ice.initialize(initData);
    hello = Demo.HelloPrx.uncheckedCast(communicator.stringToProxy(config.proxy));
    endpoint = config.proxy.replace(/^[^:]*:/, "");
    session = config.session || "";
    if(session)
    {
        $("session-command").textContent = session;
        $("session").hidden = false;
    }

    $("immediate").onclick = () => greet(false);
    $("delayed").onclick = () => greet(true);
    $("shutdown").onclick = askShutdown;
    $("stop").onclick = () => { closeQuestion(); shutdown(); };
    $("keep").onclick = closeQuestion;
    document.addEventListener("keydown", e =>
        {
            if(e.ctrlKey || e.altKey || e.metaKey)
            {
                return;
            }
            if(!$("question").hidden)
            {
                // While the question is open only its buttons and Escape act. Enter
                // answers it: the focused answer, or, where a click beside the
                // question took the focus away, its default, keeping the server.
                if(e.key === "Escape")
                {
                    closeQuestion();
                }
                else if(e.key === "Enter" && document.activeElement !== $("stop") &&
                        document.activeElement !== $("keep"))
                {
                    e.preventDefault();
                    $("keep").click();
                }
                return;
            }
            const button = {i: "immediate", d: "delayed", s: "shutdown"}[e.key];
            if(button && !$(button).disabled)
            {
                $(button).click();
            }
        });
    setInterval(() => { if(outstanding.size) { showOutstanding(); } }, 100);
    window.addEventListener("beforeunload", () => communicator.destroy());
    await watch();
}

// For the tests and benchmarks, which drive the page as a user does and
// also time greetings from the page itself.
window.greetingPage = {greet: greet, shutdown: shutdown, ready: start()};
window.greetingPage.ready.catch(ex => setState("gone", "The page could not start: " + printed(ex)));
}());
