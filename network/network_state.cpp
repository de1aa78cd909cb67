#include "network/network.h"
#include "ui/toolkit.h"

int networkPanel = 0;
int networkRequest = NETWORK_NO_REQUEST;
int signalBitmaps[SIGNAL_BITMAP_COUNT] = {};
int openBitmap = 0;
int closeBitmap = 0;

void Load_Network_Pictures()
{
    // Missing pictures only leave their table cells empty.
    const char* const signalFiles[SIGNAL_BITMAP_COUNT] = {"Images/Connect.bmp", "Images/WIFI1.bmp",
                                                          "Images/WIFI2.bmp", "Images/WIFI3.bmp",
                                                          "Images/WIFI4.bmp"};
    for (int i = 0; i < SIGNAL_BITMAP_COUNT; ++i) GetBitmapFromFile(signalFiles[i], &signalBitmaps[i]);
    GetBitmapFromFile("Images/Open.bmp", &openBitmap);
    GetBitmapFromFile("Images/Close.bmp", &closeBitmap);
}

void Network_Link_Closed() { networkRequest = NETWORK_END_REQUEST; }

namespace {

class LinkWatch : public quorel::ReadingsSink {
public:
    void onClosed(const quorel::HostTime&) override { Network_Link_Closed(); }
    void onLinkLost(const quorel::LinkLoss&) override { Network_Link_Closed(); }
};

}  // namespace

quorel::ReadingsSink& Network_Link_Watch()
{
    static LinkWatch watch;
    return watch;
}

void Reset_Network_State()
{
    networkPanel = 0;
    networkRequest = NETWORK_NO_REQUEST;
    for (int& bitmap : signalBitmaps) bitmap = 0;
    openBitmap = closeBitmap = 0;
}
