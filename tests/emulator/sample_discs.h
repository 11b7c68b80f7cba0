#pragma once

// Small discs of the kinds rips come in, written by the tests into a
// temporary folder: sheets as other programs write them (upper-case file
// names, tracks numbered from 4, a data track, cdrdao sheets with byte
// offsets and pre-gaps) and a few that are wrong in the ways real ones are.
// The sector files are noise of their own, so a misplaced sector shows.

#include <string>
#include <vector>

#include "emulator/images_test.h"

namespace zemo::test {

struct SampleDiscs {
    // Every sector file holds this many sectors.
    static constexpr int sectors = 302;

    std::string cdda;       // cue: one audio track, copy permitted, its file named "CDDA.BIN" (the file is cdda.bin)
    std::string cddaBin;    // that file
    std::string cdda45;     // cue: tracks 4 and 5, copy permitted, the second from 00:02:00
    std::string cdda45Bin;
    std::string isofsCue;   // one data track (mode 1)
    std::string isofsToc;   // the same as a cdrdao sheet
    std::string cddaToc;    // cdrdao: a 25-frame track from byte 200 of cdda.bin
    std::string t9Toc;      // cdrdao: five tracks with pre-gaps whose files' offsets lie past the end of cdda.bin
    std::string badMsf;     // cue: frame 100 in an index
    std::string badMode;    // cue: an unknown track mode

    explicit SampleDiscs(const TempDir& dir)
    {
        cddaBin = dir.file("cdda.bin");
        writeRaw(cddaBin, noise(sectors, 401));
        cdda45Bin = dir.file("cdda_4_5.bin");
        writeRaw(cdda45Bin, noise(sectors, 402));
        writeRaw(dir.file("isofs-m1.bin"), noise(sectors, 403));

        cdda = dir.file("cdda.cue");
        dir.write("cdda.cue", "TITLE \"Songs of the bus\"\nCATALOG 0000010271955\nPERFORMER \"The Drives\"\n"
                              "FILE \"CDDA.BIN\" BINARY\n  TRACK 01 AUDIO\n    TITLE \"Soft\"\n"
                              "    PERFORMER \"Drive 0\"\n    FLAGS DCP\n    INDEX 01 00:00:00\n");
        cdda45 = dir.file("cdda_4_5.cue");
        dir.write("cdda_4_5.cue", "FILE \"cdda_4_5.bin\"  BINARY\n  TRACK 04 AUDIO\n    FLAGS DCP\n"
                                  "    INDEX 01 00:00:00\n  TRACK 05 AUDIO\n    FLAGS DCP\n    INDEX 01 00:02:00\n");
        isofsCue = dir.file("isofs-m1.cue");
        dir.write("isofs-m1.cue", "CATALOG 0000012101954\nFILE \"ISOFS-M1.BIN\" BINARY\n  TRACK 01 MODE1/2352\n"
                                  "    INDEX 01 00:00:00\n");
        isofsToc = dir.file("isofs-m1.toc");
        dir.write("isofs-m1.toc", "CD_ROM\n\nTRACK MODE1_RAW\nFILE \"isofs-m1.bin\" 00:00:00 00:00:00\n");
        cddaToc = dir.file("cdda.toc");
        dir.write("cdda.toc", "CD_DA\n\n// Track 1\nTRACK AUDIO\nCOPY\nDATAFILE \"cdda.bin\" #200 00:00:25\n");
        t9Toc = dir.file("t9.toc");
        dir.write("t9.toc", "CD_DA\n// several tracks\nCATALOG \"0724385356926\"\n\n"
                            "TRACK AUDIO\nISRC \"USEM39600078\"\nCOPY\nFILE \"cdda.bin\" 0:10:0\nSTART 0:5:0\n\n"
                            "TRACK AUDIO\nNO COPY\nISRC \"USEM39600079\"\nFILE \"cdda.bin\" 0:10:0\nSTART 0:2:0\n\n"
                            "TRACK AUDIO\nCOPY\nFILE \"cdda.bin\" 0:10:0\nSTART 0:1:30\n\n"
                            "TRACK AUDIO\nNO COPY\nSTART 0:0:0\nFILE \"cdda.bin\" 0:10:0\n\n"
                            "TRACK AUDIO\nISRC \"EDUMA9892346\"\nNO COPY\nFILE \"cdda.bin\" 0:10:0\nSTART 0:2:1\n");
        badMsf = dir.file("bad-msf-1.cue");
        dir.write("bad-msf-1.cue", "REM bad MSF in the second field: a frame is below 75\n\nFILE \"cdda.bin\" BINARY\n\n"
                                   "TRACK 01 AUDIO\n    INDEX 01 00:00:100\n");
        badMode = dir.file("bad-mode1.cue");
        dir.write("bad-mode1.cue", "REM \"MODE3_FORM1\" is not a track mode\n\nFILE \"cdda.bin\" BINARY\n\n"
                                   "TRACK 01 MODE3_FORM1\n    INDEX 01 00:00:00\n");
    }
};

}  // namespace zemo::test
