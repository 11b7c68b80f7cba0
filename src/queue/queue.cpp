/*
 * Edits, shuffles and plays a list of tracks held in queue[1] to queue[queueCount]. Entry 1 plays
 * next, and nextQueuedTrack moves it to the end as it is taken, so the list repeats until queue
 * play is switched off. An empty queue is one entry of 0, which the editing and playing code tests
 * for instead of a zero count. manageQueue runs the key loop and queueEditorKey carries out one
 * key, while toggleQueuePlay decides whether playActive uses the queue.
 */
#include "queue/queue.h"

#include <algorithm>
#include <string>
#include <utility>

#include "control/control.h"
#include "disc/disc.h"
#include "link/link.h"
#include "playback/playback.h"
#include "screen/screen.h"

namespace zemo {

namespace {

// The entries in use, never past the store.
int usedEntries(const PlayerState& s) { return std::clamp(s.queueCount, 0, queueCapacity); }

// A queue with nothing left in it is one entry holding track 0.
void makeEmptyIfNone(PlayerState& s)
{
    if (s.queueCount < 1) {
        s.queueCount = 1;
        s.queue[1] = 0;
    }
}

// A fill takes every track of the disc, as many as the store holds.
void setCountToDisc(PlayerState& s) { s.queueCount = std::clamp(s.lastTrack, 0, queueCapacity); }

void writeAt(Player& p, int row, int column, const std::string& text, bool endLine = false)
{
    p.screen.locate(row, column);
    p.screen.print(text, endLine);
}

// The track number of a queue prompt; a number past the disc's last track asks again.
int askTrack(Player& p, const char* prompt)
{
    clearMessageField(p);
    p.screen.print(prompt);
    int t = 0;
    // The prompt repeats while the number is above the last track; 0 gets through, and both
    // callers treat it as a cancel.
    do {
        enterTrackNumber(p);
        t = numberValue(p.s.numberText);
    } while (t > p.s.lastTrack);
    return t;
}

}  // namespace

void manageQueue(Player& p)
{
    PlayerState& s = p.s;
    showQueueIndicator(p);
    // The pause is released before editing, which also ends queue play if it was on.
    if (s.paused == 1)
        togglePause(p);
    p.screen.setColor(s.inkColor, s.paperColor);
    writeAt(p, 22, 8, "ToggleQue  Fill  Clear  Shuffle  Insert  Delete < > StepQue", true);
    for (;;) {
        waitKey(p);
        const int c = s.keyCode;
        // Enter, space, Esc and either case of M close the editor.
        if (c == 13 || c == 32 || c == 27 || c == 109 || c == 77)
            break;
        queueEditorKey(p);
        showQueueIndicator(p);
    }
    closeQueueEditor(p);
}

void queueEditorKey(Player& p)
{
    PlayerState& s = p.s;
    // Must come before the letter tests, which match capitals only.
    uppercaseKey(p);
    queueStepKeys(p);
    if (s.key == "D")
        deleteFromQueue(p);
    // A digit opens the add prompt as well as I.
    if (s.key == "I" || (s.keyCode >= 48 && s.keyCode <= 57))
        addToQueue(p);
    if (s.key == "R") {
        setCountToDisc(s);
        fillQueueDescending(p);
    }
    if (s.key == "F") {
        setCountToDisc(s);
        fillQueueAscending(p);
    }
    if (s.key == "S" && s.queueCount > 2)
        shuffleQueue(p);
    if (s.key == "C") {
        s.queueCount = 1;
        s.queue[1] = 0;
        s.queuePlay = 0;
    }
    if (s.key == "T")
        toggleQueuePlay(p);
    drainKeys(p);
}

void addToQueue(Player& p)
{
    PlayerState& s = p.s;
    // A full queue ignores the request without a prompt.
    if (s.queueCount >= queueCapacity)
        return;
    const int t = askTrack(p, "Track to Add:");
    if (t == 0) {
        clearMessageField(p);
        return;
    }
    // In an empty queue the new track replaces the 0 and the count stays 1. Otherwise, adding 3 to
    // 5, 8 gives 3, 8, 5.
    if (s.queue[1] == 0) {
        s.queue[1] = t;
    } else {
        // The new track plays next; the one that was next goes to the end.
        s.queueCount = usedEntries(s) + 1;
        s.queue[s.queueCount] = s.queue[1];
        s.queue[1] = t;
    }
    showQueueHead(p);
    clearMessageField(p);
}

void deleteFromQueue(Player& p)
{
    PlayerState& s = p.s;
    // A single entry cannot be deleted here; the clear key empties the queue instead.
    if (s.queueCount < 2)
        return;
    const int t = askTrack(p, "Track to Delete:");
    if (t == 0) {
        clearMessageField(p);
        return;
    }
    s.queueCount = usedEntries(s);
    for (int i = 1; i <= s.queueCount; ++i) {
        // Closing the gap brings the next entry to the same index, so that index is tested again.
        // Deleting 4 from 4, 4, 7 removes twice at i = 1 and leaves 7.
        while (i <= s.queueCount && s.queue[i] == t) {
            for (int k = i; k < s.queueCount; ++k)
                s.queue[k] = s.queue[k + 1];
            s.queueCount -= 1;
        }
    }
    // Every entry held that track: the queue is empty, not a count of 0.
    makeEmptyIfNone(s);
    showQueueHead(p);
    clearMessageField(p);
}

void fillQueueAscending(Player& p)
{
    PlayerState& s = p.s;
    const int n = usedEntries(s);
    for (int i = 1; i <= n; ++i)
        s.queue[i] = i;
    makeEmptyIfNone(s);
}

void fillQueueDescending(Player& p)
{
    PlayerState& s = p.s;
    const int n = usedEntries(s);
    // A count of 3 gives 3, 2, 1.
    for (int i = 1; i <= n; ++i)
        s.queue[i] = n - i + 1;
    makeEmptyIfNone(s);
}

// With 10 entries, r = 0.5 picks entry 6, and r = 1.0 gives 11, cut to 10. A count of 0 yields 1.
int shuffleIndex(float r, int count)
{
    // Random.next() can round up to 1.0 in single precision: the pick stays in the queue.
    return std::clamp(1 + static_cast<int>(r * static_cast<float>(count)), 1, std::max(count, 1));
}

void shuffleQueue(Player& p)
{
    PlayerState& s = p.s;
    // Entries are only swapped, so no track is lost or doubled.
    const int n = usedEntries(s);
    for (int i = 1; i <= n; ++i)
        std::swap(s.queue[i], s.queue[shuffleIndex(p.random.next(), n)]);
}

void rotateQueueForward(Player& p)
{
    PlayerState& s = p.s;
    const int n = usedEntries(s);
    if (n < 2)
        return;
    // The head is saved because the shift overwrites it: 4, 7, 9 becomes 7, 9, 4.
    const int head = s.queue[1];
    for (int i = 1; i < n; ++i)
        s.queue[i] = s.queue[i + 1];
    s.queue[n] = head;
}

void rotateQueueBackward(Player& p)
{
    PlayerState& s = p.s;
    const int n = usedEntries(s);
    if (n < 2)
        return;
    const int tail = s.queue[n];
    // Runs from the end down so that no entry is overwritten before it is copied: 4, 7, 9 becomes
    // 9, 4, 7.
    for (int i = n; i >= 2; --i)
        s.queue[i] = s.queue[i - 1];
    s.queue[1] = tail;
}

void stepQueue(Player& p)
{
    if (p.s.queueStepDirection == 1)
        rotateQueueForward(p);
    else
        rotateQueueBackward(p);
    showQueueHead(p);
    p.s.key.assign(1, '~');  // no command has this key
}

void toggleQueuePlay(Player& p)
{
    PlayerState& s = p.s;
    p.screen.locate(8, 46);
    p.screen.setColor(std::nullopt, s.paperColor);
    if (s.queuePlay == 1) {
        p.screen.print(std::string(7, ' '), true);
        s.queuePlay = 0;
        endPauseDisplay(p);
        return;
    }
    showQueueIndicator(p);
    s.queuePlay = 1;
    // playActive tests the repeat modes before the queue, so a repeat left on would keep the queue
    // from playing.
    s.repeatMode = 0;
    s.markerColor = 12;
    moveMinuteMarker(p);
    if (s.key != "/")
        return;
    // Shuffle play: every track of the disc once, in a random order.
    setCountToDisc(s);
    // The fill puts each track in once, and the shuffle then only changes the order.
    fillQueueDescending(p);
    shuffleQueue(p);
    playActive(p);
}

void nextQueuedTrack(Player& p)
{
    PlayerState& s = p.s;
    const int t = s.queue[1];
    if (t != 0) {
        s.trackRangeFirst = t;
        s.playStartTrack = toBcd(t);
        // Rotating now makes the display show the track that follows the one about to play. Start
        // and end are both t, so the range holds that single track.
        rotateQueueForward(p);
        showQueueHead(p);
        s.playEndTrack = toBcd(t);
        return;
    }
    // Track 0 means an empty queue: queue play goes off and the range becomes the whole disc.
    toggleQueuePlay(p);
    s.playStartTrack = 1;
    s.playEndTrack = toBcd(s.lastTrack);
}

void showQueueIndicator(Player& p)
{
    clearMessageRow(p);
    if (p.s.repeatPanelKind > 0)
        clearRepeatPanel(p);
    p.screen.setColor(p.s.inkColor, p.s.paperColor);
    writeAt(p, 8, 49, "Que");
    showQueueHead(p);
}

void showQueueHead(Player& p)
{
    p.screen.setColor(p.s.inkColor, p.s.paperColor);
    p.screen.locate(8, 46);
    p.screen.printNumber2(p.s.queue[1]);
}

void closeQueueEditor(Player& p)
{
    p.screen.setColor(p.s.inkColor, p.s.paperColor);
    writeAt(p, 22, 8, std::string(70, ' '), true);
    // While queue play is on, the number and caption stay as its indicator.
    if (p.s.queuePlay != 1)
        writeAt(p, 8, 46, std::string(6, ' '));
}

}  // namespace zemo
