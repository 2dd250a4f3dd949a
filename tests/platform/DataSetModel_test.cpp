/*
 * Checks that TDataSetModel presents a data set as a Qt table and keeps up with it. The fixture
 * opens a data set with one hidden field between two visible ones; each test attaches a model,
 * changes the data set and reads the model again without any refresh call. Deleting the data set
 * before its model is covered too.
 */
#include "platform/DBClient.h"
#include "platform/DataSetModel.h"

#include <QSize>

#include <gtest/gtest.h>

namespace {

class DataSetModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FormatSettings = TFormatSettings::Invariant();
        ds.FieldDefs().Add("FEC_PROC", ftDateTime);
        // Hidden and in the middle, so model column 1 must map to the third field and not the
        // second.
        ds.FieldDefs().Add("OCULTO", ftInteger);
        ds.FieldDefs().Add("VAL_TRAN", ftFloat);
        ds.CreateDataSet();
        ds.FieldByName("FEC_PROC")->SetDisplayLabel("Fecha de Proceso");
        ds.FieldByName("OCULTO")->SetVisible(false);
        ds.FieldByName("VAL_TRAN")->SetCurrency(true);
        ds.FieldByName("VAL_TRAN")->SetDisplayLabel("Valor");
    }

    void Add(TDateTime fec, double val)
    {
        // Leaves the new record current and its hidden field null.
        ds.Append();
        ds.FieldByName("FEC_PROC")->SetAsDateTime(fec);
        ds.FieldByName("VAL_TRAN")->SetAsFloat(val);
        ds.Post();
    }

    QString Cell(const TDataSetModel& m, int row, int col)
    {
        return m.data(m.index(row, col)).toString();
    }

    TClientDataSet ds;
};

TEST_F(DataSetModelTest, ColumnsAreTheVisibleFieldsWithLabelsAndDisplayText)
{
    TDataSetModel model(&ds);
    Add(EncodeDate(2024, 1, 31), 1234.5);
    ASSERT_EQ(model.columnCount(), 2);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Fecha de Proceso");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Valor");
    EXPECT_GT(model.headerData(1, Qt::Horizontal, Qt::SizeHintRole).toSize().width(), 0);
    ASSERT_EQ(model.rowCount(), 1);
    // The time is midnight, and the text shows the date alone.
    EXPECT_EQ(Cell(model, 0, 0), "31/01/2024");
    EXPECT_EQ(Cell(model, 0, 1), "$1,234.50");
    EXPECT_TRUE(model.data(model.index(0, 1), Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight);
}

TEST_F(DataSetModelTest, FollowsOpeningClosingFilteringAndEdits)
{
    TDataSetModel model(&ds);
    Add(EncodeDate(2024, 1, 1), 1);
    Add(EncodeDate(2024, 1, 2), 2);
    EXPECT_EQ(model.rowCount(), 2);

    ds.SetFilter("VAL_TRAN > 1");
    ds.SetFiltered(true);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(Cell(model, 0, 1), "$2.00");

    // The current record is the one that passes the filter, and 5 still passes it, so the row
    // stays.
    ds.Edit();
    ds.FieldByName("VAL_TRAN")->SetAsFloat(5);
    EXPECT_EQ(Cell(model, 0, 1), "$5.00"); // the edit shows before it is posted
    ds.Post();

    ds.Close();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 0);
    EXPECT_FALSE(model.data(model.index(0, 0)).isValid());
}

TEST_F(DataSetModelTest, SurvivesTheDataSetGoingAway)
{
    // Allocated by hand so that it can be deleted while the model is still alive.
    auto* owned = new TClientDataSet;
    owned->FieldDefs().Add("A", ftString, 5);
    owned->CreateDataSet();
    TDataSetModel model(owned);
    EXPECT_EQ(model.columnCount(), 1);
    delete owned;
    EXPECT_EQ(model.DataSet(), nullptr);
    EXPECT_EQ(model.columnCount(), 0);
}

} // namespace
