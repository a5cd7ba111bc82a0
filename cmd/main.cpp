#include "CrawlerApp.h"

int main(int argc, char** argv) {
    return CrawlerMain(argc, argv);
}
