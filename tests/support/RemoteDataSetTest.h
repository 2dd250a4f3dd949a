// Fixture for client data sets on the remote test server, over the
// transport the test is instantiated with.
#pragma once

#include "framework/SClientDataSet.h"
#include "support/FixedFormatSettings.h"
#include "support/RemoteTestServer.h"

#include "platform/com/ComThread.h"

#include <gtest/gtest.h>

class RemoteDataSetTest : public FixedFormatSettings, public ::testing::WithParamInterface<remotetest::TTransporte> {
protected:
    void SetUp() override
    {
        FixedFormatSettings::SetUp();
        CoInitialize();
        remotetest::Configurar(connection, GetParam());
        remotetest::SetExtraRows({});
        ds.SetRemoteServer(&connection);
    }
    void TearDown() override
    {
        ds.Close();
        connection.Close();
        CoUninitialize();
        FixedFormatSettings::TearDown();
    }

    SDCOMConnection connection;
    SClientDataSet ds;
};
